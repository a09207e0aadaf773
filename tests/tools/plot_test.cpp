// quillmark-plot on the bundled example's extended results table: the QQ, Manhattan and
// cluster plots are written as valid PNG files (and SVG on request); errors in its input are
// one line on standard error.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quillmark {

namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int run(const std::string& command) { return std::system(command.c_str()); }

// A PNG file: its 8-byte signature, then an IHDR chunk with a plausible size.
bool is_png(const std::string& bytes, int& width, int& height) {
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return false;
  const auto big_endian = [&bytes](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  width = big_endian(16);
  height = big_endian(20);
  return bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
}
}  // namespace

TEST(QuillmarkPlot, WritesQqAndManhattanPlotsOfTheExample) {
  const fs::path source = QUILLMARK_SOURCE_DIR;
  const fs::path work = fs::temp_directory_path() / ("quillmark_plot_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  for (const char* name : {"phenotype.dat", "raw.dat", "raw.info", "CN.dat", "CN.info", "specification.txt"})
    fs::copy_file(source / "examples" / name, work / name);
  const std::string w = "'" + work.string() + "'";
  ASSERT_EQ(run("cd " + w + " && '" + std::string(QUILLMARK_BIN) +
                "' --quiet --clusters --spec_file specification.txt > /dev/null 2>&1"),
            0);
  ASSERT_EQ(run("'" + std::string(QUILLMARK_PLOT) + "' " + w + "/results.out.tsv --svg > " + w +
                "/plot.txt 2>&1"),
            0)
      << slurp(work / "plot.txt");
  // The four probes with the smallest p-values get a cluster plot each.
  const std::string said = slurp(work / "plot.txt");
  int cluster_plots = 0;
  for (std::size_t at = said.find(".cluster."); at != std::string::npos; at = said.find(".cluster.", at + 1))
    ++cluster_plots;
  EXPECT_EQ(cluster_plots, 8) << said;  // PNG and SVG
  for (const char* plot : {"results.out.qq", "results.out.manhattan", "results.out.cluster.cnv_000002"}) {
    int width = 0, height = 0;
    EXPECT_TRUE(is_png(slurp(work / (std::string(plot) + ".png")), width, height)) << plot;
    EXPECT_GE(width, 300) << plot;
    EXPECT_GE(height, 300) << plot;
    EXPECT_NE(slurp(work / (std::string(plot) + ".svg")).find("<svg"), std::string::npos) << plot;
  }
  // --out chooses the prefix; a table whose probes are all NA has nothing to plot.
  ASSERT_EQ(run("'" + std::string(QUILLMARK_PLOT) + "' " + w + "/results.out.tsv --out " + w +
                "/other > /dev/null"),
            0);
  EXPECT_TRUE(fs::exists(work / "other.qq.png"));
  EXPECT_FALSE(fs::exists(work / "other.qq.svg"));
  std::ofstream(work / "empty.tsv") << "CHROM\tPOS\tID\tCHISQ\tDF\tP\tLOG10P\n1\t5\tx\tNA\tNA\tNA\tNA\n";
  EXPECT_NE(run("'" + std::string(QUILLMARK_PLOT) + "' " + w + "/empty.tsv > /dev/null 2>&1"), 0);
  // A named probe (a null one) gets its cluster plot too.
  ASSERT_EQ(run("'" + std::string(QUILLMARK_PLOT) + "' " + w + "/results.out.tsv --top 0 --probe cnv_000001 --out " +
                w + "/named > /dev/null"),
            0);
  EXPECT_TRUE(fs::exists(work / "named.cluster.cnv_000001.png"));
  EXPECT_FALSE(fs::exists(work / "named.cluster.cnv_000002.png"));
  fs::remove_all(work);
}

// Errors are one line "quillmark-plot: error: ..." with exit status 1, never a traceback;
// a p-value below the smallest double is drawn, and one chromosome is drawn over positions.
TEST(QuillmarkPlot, ErrorsAreOneLineAndExtremeValuesAreKept) {
  const fs::path work = fs::temp_directory_path() / ("quillmark_plot_errors_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string w = "'" + work.string() + "'";
  const std::string plot = "'" + std::string(QUILLMARK_PLOT) + "' ";
  // One chromosome; the second probe's p-value underflows (LOG10P inf).
  std::ofstream(work / "one.tsv") << "CHROM\tPOS\tID\tCHISQ\tDF\tP\tLOG10P\n"
                                   << "7\t1000000\ta\t0.5\t1\t0.48\t0.3187\n"
                                   << "7\t1500000\tb\t9000\t1\t0\tinf\n"
                                   << "7\t2500000\tc\t1.2\t1\t1\t-0\n";
  ASSERT_EQ(run(plot + w + "/one.tsv > " + w + "/out.txt 2>&1"), 0) << slurp(work / "out.txt");
  int width = 0, height = 0;
  EXPECT_TRUE(is_png(slurp(work / "one.manhattan.png"), width, height));
  EXPECT_NE(slurp(work / "out.txt").find("No cluster plots"), std::string::npos);

  std::ofstream(work / "empty.tsv") << "CHROM\tPOS\tID\tCHISQ\tDF\tP\tLOG10P\n1\t5\tx\tNA\tNA\tNA\tNA\n";
  std::ofstream(work / "bad.tsv") << "CHROM\tPOS\tID\tCHISQ\tDF\tP\tLOG10P\nX\t5\tx\t1\t1\t0.3\t0.5\n";
  struct Case {
    const char* what;
    std::string arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing table", w + "/none.tsv", "cannot read '" + work.string() + "/none.tsv'"},
      {"not a results table", w + "/out.txt", "is not a Quillmark results table"},
      {"no probe with a p-value", w + "/empty.tsv", "holds no probe with a p-value"},
      {"malformed value", w + "/bad.tsv", "hold a malformed value"},
      {"--out into a missing folder", w + "/one.tsv --out " + w + "/no/such/plots",
       "the folder '" + work.string() + "/no/such' of --out"},
      {"cluster plot without a cluster table", w + "/one.tsv --probe a", "no cluster table"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(plot + c.arguments + " > " + w + "/err.txt 2>&1"), 1 << 8) << c.what;
    const std::string err = slurp(work / "err.txt");
    EXPECT_EQ(err.rfind("quillmark-plot: error: ", 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.what << ": " << err;
  }
  fs::remove_all(work);
}

}  // namespace quillmark
