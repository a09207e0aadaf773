#pragma once
// The fuzz targets of quillmark-prepare's parsers, one per input file. Each writes the
// fuzzer's bytes as that file beside a small valid set of the other inputs (two samples,
// five probes) in a scratch directory and runs the whole preparation on them, so that
// what a parser lets through meets the rest of the run. InputError is the expected way
// out for malformed input.
//
// Checked after every input: a run that fails leaves no output directory; a run that
// completes leaves only its outputs, and every set in it is consistent (raw.dat has one
// line per probe of CN.info at CN probes and two at SNP probes, raw.info names them, and
// every data line holds one value per subject of phenotype.dat). Each returns an empty
// text when everything holds, else a description of the broken property.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmark {

// The bytes as a PennCNV signal file (one of the two listed).
std::string fuzz_prepare_signal_file(const std::uint8_t* data, std::size_t size);
// The bytes as the .pfb file.
std::string fuzz_prepare_pfb(const std::uint8_t* data, std::size_t size);
// The bytes after a valid first call line, as a PennCNV .rawcnv file.
std::string fuzz_prepare_rawcnv(const std::uint8_t* data, std::size_t size);
// The bytes after the header line "FID IID CHR BP1 BP2 TYPE", as a PLINK .cnv file.
std::string fuzz_prepare_plink_cnv(const std::uint8_t* data, std::size_t size);
// The bytes as the sample sheet.
std::string fuzz_prepare_sample_sheet(const std::uint8_t* data, std::size_t size);
// The bytes as a GenomeStudio Final Report.
std::string fuzz_prepare_final_report(const std::uint8_t* data, std::size_t size);
// The bytes as a VCF file (read by htslib) with FORMAT/LRR and FORMAT/BAF.
std::string fuzz_prepare_vcf(const std::uint8_t* data, std::size_t size);

}  // namespace quillmark
