// Cuts records out of a controller answer for the CliParser: a record is one
// or more lines (each ended by a carriage return) joined together, optionally
// bounded by lines that hold a stop word. Text behind the answer's last
// carriage return is never taken as a line.
#pragma once

#include <string>
#include <vector>

namespace zov {

using StopWords = std::vector<std::string>;

// Characters skipped before a record (and between lines when stop words are
// given): carriage return, comma, tab, form feed, line feed.
extern const char* const record_separators;

// Reads one record of `text` from `cursor` (reading begins at the first
// non-separator at or after it) and moves `cursor`:
// - without stop words: `n` lines, each appended up to its carriage return;
//   `cursor` is left on the carriage return of the last line taken and the
//   next line starts right behind it (a line feed stays at its start). A line
//   without a carriage return is not taken; `cursor` then stands where it
//   would have begun.
// - with stop words: `n` parts, separators between lines skipped. A line
//   holding a stop word ends a part; for parts before the `n`-th it is
//   appended. For the `n`-th part, mode '+' appends it and leaves `cursor`
//   on its carriage return; other modes append it only to an empty record
//   and put `cursor` back on the carriage return that ended the line before
//   it (the cursor's own position for the first line), so that this line
//   starts the next record. Without a further carriage return reading stops
//   with `cursor` at the end of the text, or -1 when no line was taken.
// When only separators remain (or `cursor` is negative) `cursor` becomes -1
// and the record is "".
class RecordReader {
public:
    explicit RecordReader(const std::string& text);

    std::string read(int& cursor, int n, const StopWords& stop_words, char mode) const;

    int size() const { return static_cast<int>(text_.size()); }

private:
    int next_carriage_return(int from) const;
    int next_line_start(int from) const;
    std::string read_lines(int& cursor, int start, int n) const;
    std::string read_parts(int& cursor, int start, int n, const StopWords& stop_words, char mode) const;

    const std::string& text_;
    int last_carriage_return_;  // -1 when the text holds none
};

// One read with a reader made for the call.
std::string read_record(const std::string& text, int& cursor, int n, const StopWords& stop_words, char mode);

// A record of 1 to 32 characters that is neither empty nor a single blank:
// not a table row, and not a filler line either.
bool is_short_non_blank(const std::string& record);

// Over 32 characters: a table row.
inline bool is_table_row(const std::string& record) { return record.size() > 32; }

}  // namespace zov
