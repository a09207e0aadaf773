#pragma once
// A start from a fitted maximum with the spreads of its smaller classes widened.
//
// The robust start builds each class from the subjects whose calls agree with their
// intensities: a carrier class holds the core of its cluster, its spread is too narrow,
// and the stated iteration from there can stop at a maximum where the class keeps only
// that core while its outlying members stay with the reference class (and with two
// measurement groups, mostly in the smaller one). From the fitted vector with the
// log-variances of every class but the reference one raised, the iteration lets those
// classes take back their members; the highest accepted maximum decides between the two.

#include <vector>

#include "core/para.h"

namespace quillmark {

// The log-variance steps of the widened starts: variances times e and e^1.5 (standard
// deviations times 1.65 and 2.1). A narrow carrier cluster needs one or the other to leave
// its basin; two steps are cheaper than a finer ladder and every narrow maximum found in the
// robustness benchmark's cells left by one of them.
constexpr double kWidenings[] = {1.0, 1.5};

// The fitted vector `fitted` (laid out by `para`, frequencies reported as frequencies as the
// fits report them) as a start: class frequencies back to log-ratios against the reference
// class, the B allele frequency back to its logit, and the R and B log-variances of every
// present class but the reference one raised by `widening`; fixed positions stay as they
// are. Empty when `fitted` has the wrong size or a frequency at 0 or 1 (no start there).
std::vector<double> widened_start(const PARA& para, const std::vector<double>& fitted,
                                  double widening);

}  // namespace quillmark
