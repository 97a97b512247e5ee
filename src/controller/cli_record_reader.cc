#include "controller/cli_record_reader.h"

namespace zov {

const char* const record_separators = "\r,\t\f\n";

namespace {

bool holds_stop_word(const std::string& line, const StopWords& stop_words) {
    for (const std::string& word : stop_words) {
        if (!word.empty() && line.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

RecordReader::RecordReader(const std::string& text) : text_(text) {
    const std::size_t last = text.rfind('\r');
    last_carriage_return_ = last == std::string::npos ? -1 : static_cast<int>(last);
}

// Knowing where the last carriage return lies keeps the walks linear: they
// step one character at a time through a tail without one.
int RecordReader::next_carriage_return(int from) const {
    if (from < 0 || from > last_carriage_return_) return -1;
    return static_cast<int>(text_.find('\r', static_cast<std::size_t>(from)));
}

int RecordReader::next_line_start(int from) const {
    if (from < 0 || from >= size()) return -1;
    const std::size_t at = text_.find_first_not_of(record_separators, static_cast<std::size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

std::string RecordReader::read(int& cursor, int n, const StopWords& stop_words, char mode) const {
    const int start = next_line_start(cursor);
    if (start < 0) {
        cursor = -1;
        return "";
    }
    if (stop_words.empty()) return read_lines(cursor, start, n);
    return read_parts(cursor, start, n, stop_words, mode);
}

std::string RecordReader::read_lines(int& cursor, int start, int n) const {
    std::string record;
    int line_start = start;
    cursor = start;
    for (int i = 0; i < n; ++i) {
        const int end = next_carriage_return(line_start);
        if (end < 0) {
            cursor = line_start;
            break;
        }
        record.append(text_, static_cast<std::size_t>(line_start), static_cast<std::size_t>(end - line_start));
        cursor = end;
        line_start = end + 1;
    }
    return record;
}

std::string RecordReader::read_parts(int& cursor, int start, int n, const StopWords& stop_words,
                                     char mode) const {
    std::string record;
    int part = 1;
    int line_before_end = cursor;
    int line_start = start;
    bool taken = false;
    while (true) {
        const int end = next_carriage_return(line_start);
        if (end < 0) {
            cursor = taken ? size() : -1;
            return record;
        }
        const std::string line = text_.substr(static_cast<std::size_t>(line_start),
                                              static_cast<std::size_t>(end - line_start));
        if (holds_stop_word(line, stop_words)) {
            if (part >= n) {
                if (mode == '+') {
                    record += line;
                    cursor = end;
                    return record;
                }
                if (record.empty()) record = line;
                cursor = line_before_end;
                return record;
            }
            part += 1;
        }
        record += line;
        taken = true;
        line_before_end = end;
        line_start = next_line_start(end + 1);
        if (line_start < 0) {
            cursor = size();
            return record;
        }
    }
}

std::string read_record(const std::string& text, int& cursor, int n, const StopWords& stop_words, char mode) {
    return RecordReader(text).read(cursor, n, stop_words, mode);
}

bool is_short_non_blank(const std::string& record) {
    return !record.empty() && record.size() <= 32 && record != " ";
}

}  // namespace zov
