// The few statements the simulated database server understands, parsed as
// a server parses them: names in [brackets] with ]] for a bracket, strings
// in 'quotes' with '' for a quote, keywords in any case; anything else is a
// syntax error, so a name that escapes its quotes shows as one.
#pragma once

#include <map>
#include <string>

namespace zov::dbserver {

enum class StatementKind { syntax_error, checkpoint, freeze_io, thaw_io, backup_snapshot, restore_snapshot };

struct Statement {
    StatementKind kind = StatementKind::syntax_error;
    std::string database;  // the name, unquoted
    std::string device;    // VIRTUAL_DEVICE='...'
    std::string options;   // what follows WITH SNAPSHOT, from the first comma
    std::string near;      // for a syntax error: the text where parsing stopped
};

Statement parse_statement(const std::string& text);

// A connection string's attributes, keys in upper case; {values} unquoted.
std::map<std::string, std::string> parse_connection_string(const std::string& text);

}  // namespace zov::dbserver
