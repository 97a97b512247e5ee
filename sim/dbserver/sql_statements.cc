#include "sql_statements.h"

#include <cctype>

namespace zov::dbserver {

namespace {

class Cursor {
public:
    explicit Cursor(const std::string& text) : text_(text) {}

    void skip_blanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool at_end() {
        skip_blanks();
        return at_ >= text_.size();
    }
    // The keyword `word` in any case, followed by no letter, digit or '_'.
    bool keyword(const std::string& word) {
        skip_blanks();
        if (text_.size() - at_ < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(text_[at_ + i])) != word[i]) return false;
        }
        const std::size_t end = at_ + word.size();
        if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
            return false;
        }
        at_ = end;
        return true;
    }
    bool symbol(char c) {
        skip_blanks();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A quoted run closed by `close`, a doubled `close` standing for itself.
    bool quoted(char open, char close, std::string& value) {
        skip_blanks();
        if (at_ >= text_.size() || text_[at_] != open) return false;
        std::size_t i = at_ + 1;
        value.clear();
        for (; i < text_.size(); ++i) {
            if (text_[i] != close) {
                value += text_[i];
                continue;
            }
            if (i + 1 < text_.size() && text_[i + 1] == close) {
                value += close;
                ++i;
                continue;
            }
            at_ = i + 1;
            return true;
        }
        return false;
    }
    // [name] or a plain identifier.
    bool name(std::string& value) {
        if (quoted('[', ']', value)) return true;
        skip_blanks();
        std::size_t i = at_;
        while (i < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[i])) || text_[i] == '_')) ++i;
        if (i == at_) return false;
        value = text_.substr(at_, i - at_);
        at_ = i;
        return true;
    }
    std::string rest() {
        skip_blanks();
        return text_.substr(at_);
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

Statement error_at(Cursor& cursor) {
    Statement s;
    s.near = cursor.rest().substr(0, 40);
    return s;
}

// DBCC FREEZE_IO ('name') / DBCC THAW_IO ('name')
Statement parse_dbcc(Cursor& c) {
    Statement s;
    if (c.keyword("FREEZE_IO")) {
        s.kind = StatementKind::freeze_io;
    } else if (c.keyword("THAW_IO")) {
        s.kind = StatementKind::thaw_io;
    } else {
        return error_at(c);
    }
    if (!c.symbol('(') || !c.quoted('\'', '\'', s.database) || !c.symbol(')') || !c.at_end()) return error_at(c);
    return s;
}

// BACKUP DATABASE name TO VIRTUAL_DEVICE='dev' WITH SNAPSHOT [, options]
// RESTORE DATABASE name FROM VIRTUAL_DEVICE='dev' WITH SNAPSHOT [, options]
Statement parse_snapshot(Cursor& c, StatementKind kind, const char* direction) {
    Statement s;
    s.kind = kind;
    if (!c.keyword("DATABASE") || !c.name(s.database) || !c.keyword(direction) || !c.keyword("VIRTUAL_DEVICE") ||
        !c.symbol('=') || !c.quoted('\'', '\'', s.device) || !c.keyword("WITH") || !c.keyword("SNAPSHOT")) {
        return error_at(c);
    }
    if (c.at_end()) return s;
    if (!c.symbol(',')) return error_at(c);
    s.options = c.rest();
    // Options are words and '=' values; a ';' or a second statement is not one.
    if (s.options.empty() || s.options.find_first_of(";[]") != std::string::npos) return error_at(c);
    return s;
}

}  // namespace

Statement parse_statement(const std::string& text) {
    Cursor c(text);
    if (c.keyword("CHECKPOINT")) {
        if (!c.at_end()) return error_at(c);
        Statement s;
        s.kind = StatementKind::checkpoint;
        return s;
    }
    if (c.keyword("DBCC")) return parse_dbcc(c);
    if (c.keyword("BACKUP")) return parse_snapshot(c, StatementKind::backup_snapshot, "TO");
    if (c.keyword("RESTORE")) return parse_snapshot(c, StatementKind::restore_snapshot, "FROM");
    return error_at(c);
}

std::map<std::string, std::string> parse_connection_string(const std::string& text) {
    std::map<std::string, std::string> attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t equals = text.find('=', at);
        if (equals == std::string::npos) break;
        std::string key = text.substr(at, equals - at);
        for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string value;
        std::size_t i = equals + 1;
        if (i < text.size() && text[i] == '{') {
            for (++i; i < text.size(); ++i) {
                if (text[i] == '}') {
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i];
            }
            const std::size_t semicolon = text.find(';', i);
            at = semicolon == std::string::npos ? text.size() : semicolon + 1;
        } else {
            const std::size_t semicolon = text.find(';', i);
            value = text.substr(i, semicolon == std::string::npos ? std::string::npos : semicolon - i);
            at = semicolon == std::string::npos ? text.size() : semicolon + 1;
        }
        attributes[key] = value;
    }
    return attributes;
}

}  // namespace zov::dbserver
