// Names placed into SQL text and connection strings, quoted for where they
// stand, so that no name can end its quotes and change what is sent.
#pragma once

#include <string>

namespace zov::quiex {

// 'name' with every ' doubled: a string literal ("DBCC FREEZE_IO ('...')").
std::string sql_string_literal(const std::string& text);

// [name] with every ] doubled: a delimited identifier ("BACKUP DATABASE [...]").
std::string sql_bracketed_name(const std::string& name);

// A connection-string value: as it is when plain, else {value} with every }
// doubled, so that a ';' or '=' in it starts no attribute of its own.
std::string connection_value(const std::string& value);

}  // namespace zov::quiex
