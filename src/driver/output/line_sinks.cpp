/*
 * Checks each line-by-line output file of an interrupted run against its expected header and
 * against the probes of the called-CN information file, then cuts the files back for --resume.
 * read_sink walks one file and records the byte offset where the header and each whole probe line
 * end. prepare_resume reads every file before it changes any of them. It then takes the smallest
 * count of whole probe lines and truncates each file at that probe's offset, or writes anew a
 * header that was cut short.
 */
#include "driver/output/line_sinks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "driver/stop.h"
#include "io/tokens.h"

namespace quillmark {

namespace {

// What one file holds: the byte offset of the end of its header and of each whole probe
// line after it, or nothing when its header is cut short.
struct SinkContent {
  // When false, line_ends stays empty, and prepare_resume counts the file as holding no probes and
  // writes its header anew.
  bool header_whole = false;
  std::vector<std::uintmax_t> line_ends;  // [0] ends the header, [k] the k-th probe line
};

// Prints the path and the reason, then stops the run through kill_Quillmark; each failed check in
// read_sink ends here before prepare_resume changes any file.
[[noreturn]] void cannot_resume(const std::string& path, const std::string& why) {
  std::printf("\nError: Cannot resume '%s': %s.\n", path.c_str(), why.c_str());
  kill_Quillmark();
}

SinkContent read_sink(const LineSinkLayout& sink, const std::string& info_path,
                      const ProbeRange& range) {
  std::error_code unknown;
  if (!std::filesystem::exists(sink.path, unknown))
    cannot_resume(sink.path, "the file does not exist");
  std::ifstream in(sink.path, std::ios::binary);
  if (!in || std::filesystem::is_directory(sink.path, unknown))
    cannot_resume(sink.path, "the file cannot be read");

  SinkContent content;
  std::uintmax_t offset = 0;
  long line_number = 0;
  std::string line;
  for (const std::string& header : sink.header) {
    // Running out of lines inside the header leaves header_whole false.
    if (!std::getline(in, line)) return content;
    ++line_number;
    // getline sets eof only when the line had no line break, so such a line is the last one and
    // may be a header line cut short.
    const bool whole = !in.eof();
    // A whole line must equal its header line, but a cut-short one need only be a prefix of it,
    // e.g. "Chr   Pos" against the first results header line.
    if (whole ? line != header : header.compare(0, line.size(), line) != 0) {
      cannot_resume(sink.path, "line " + std::to_string(line_number) +
                                   " is not the header line of this file");
    }
    // Even a cut-short line that matches its whole header line is not whole, so the header is
    // written anew.
    if (!whole) return content;
    // The +1 counts the line break; offsets are byte counts because the file is read in binary
    // mode.
    offset += line.size() + 1;
  }
  content.header_whole = true;
  content.line_ends.push_back(offset);

  LineReader info_file(kProgramInput);
  if (!info_file.open(info_path)) cannot_resume(info_path, "the file does not exist");
  std::string_view skipped;
  // Advances past range.first nonblank lines, so next_probe_info pairs the first line after the
  // header with probe range.first + 1, as the error message below numbers it.
  for (long p = 0; p < range.first; ++p) info_file.next_nonblank_line(skipped);
  ProbeInfo info;
  // A last line without a line break fails the eof test and is dropped along with whatever it
  // holds.
  while (std::getline(in, line) && !in.eof()) {
    ++line_number;
    // Zero-based index of this line's probe within the range: line_ends holds the header's end
    // plus one entry per line already accepted.
    const long probe = static_cast<long>(content.line_ends.size()) - 1;
    // Once the range is used up, the short-circuit keeps the information file from being read
    // further.
    if (probe >= range.count || !next_probe_info(info_file, info)) {
      cannot_resume(sink.path, "line " + std::to_string(line_number) + " is beyond the " +
                                   std::to_string(range.count) + " probes of this run");
    }
    if (line.rfind(sink.line_start(info), 0) != 0) {
      cannot_resume(sink.path, "line " + std::to_string(line_number) +
                                   " is not the line of probe '" + info.name + "', probe " +
                                   std::to_string(range.first + probe + 1) + " of '" +
                                   info_path + "'");
    }
    if (sink.check_rest) {
      const std::string problem =
          sink.check_rest(std::string_view(line).substr(sink.line_start(info).size()));
      if (!problem.empty()) {
        cannot_resume(sink.path, "line " + std::to_string(line_number) + ", of probe '" +
                                     shown_token(info.name) + "', was not written by a run: " +
                                     problem);
      }
    }
    offset += line.size() + 1;
    // line_ends[k] is where truncation keeps exactly k probe lines; e.g. a 24-byte header and a
    // 40-character line give ends 24 and 65.
    content.line_ends.push_back(offset);
  }
  return content;
}

// Writes the header of `sink` into a file emptied first.
void write_header(const LineSinkLayout& sink) {
  std::FILE* file = std::fopen(sink.path.c_str(), "w");
  bool ok = file != nullptr;
  for (const std::string& header : sink.header)
    ok = ok && std::fprintf(file, "%s\n", header.c_str()) >= 0;
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  if (!ok) cannot_resume(sink.path, "the file cannot be written");
}

}  // namespace

long prepare_resume(const std::vector<LineSinkLayout>& sinks, const std::string& info_path,
                    const ProbeRange& range) {
  std::vector<SinkContent> contents;
  // Starts at the range size so the minimum below can only shrink it.
  long done = range.count;
  for (const LineSinkLayout& sink : sinks) {
    contents.push_back(read_sink(sink, info_path, range));
    const long lines =
        contents.back().header_whole ? static_cast<long>(contents.back().line_ends.size()) - 1 : 0;
    // A file with a cut-short header forces done to 0; e.g. files holding 5 and 3 whole lines give
    // done = 3.
    done = std::min(done, lines);
  }
  // Runs only after every file has been read and checked.
  for (std::size_t s = 0; s < sinks.size(); ++s) {
    if (!contents[s].header_whole) {
      // Here done is 0, so a fresh header is all the file should hold.
      write_header(sinks[s]);
      continue;
    }
    std::error_code failed;
    // Cuts off any line beyond the done-th probe and any unterminated last line.
    std::filesystem::resize_file(sinks[s].path,
                                 contents[s].line_ends[static_cast<std::size_t>(done)], failed);
    if (failed) cannot_resume(sinks[s].path, "the file cannot be written");
  }
  return done;
}

}  // namespace quillmark
