#include "controller/cli_parser.h"

#include <cstdio>

namespace zov {

namespace {

// Leading carriage returns, line feeds and tabs go; the text ends at the
// first one that remains. Blanks stay, so "show units " keeps its blank.
std::string trimmed_command(const std::string& text) {
    const std::size_t start = text.find_first_not_of("\r\n\t");
    if (start == std::string::npos) return "";
    const std::size_t end = text.find_first_of("\r\n\t", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The empty-table text that a listing answer for `command` may hold, and the
// status it gives; "" when the command is not a parsed listing.
struct EmptyTable {
    const char* text;
    const char* status;
};

EmptyTable empty_table_for(const std::string& command) {
    if (command == "show this" || command == "show other") return {"", ""};
    if (command == "show device" || command == "show dev full") return {"No devices", "NoDv"};
    if (command == "show units" || command == "show units " || command == "show units full" ||
        command == "show units full ") {
        return {"No LUNs", "NoUn"};
    }
    if (command == "show conn") return {"No connections", "NoCo"};
    if (command.size() > 4 && command.compare(0, 4, "show") == 0) return {"No LUNs", "NoUn"};
    return {"", ""};
}

}  // namespace

void assign_field(std::string& field, const std::string& value, std::size_t capacity) {
    field.assign(value, 0, capacity);
}

CliParser::CliParser(const std::string& rules_dir, const std::string& command)
    : command(command), rules_dir(rules_dir) {}

void CliParser::set_command(const std::string& text) { command = text; }

bool CliParser::load_rules() {
    rules.clear();
    FILE* file = std::fopen((rules_dir + "shoThisRules.txt").c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

void CliParser::parse_answer(const std::string& answer) {
    try {
        classify(answer);
    } catch (...) {
        status = "XCLI";
    }
}

void CliParser::classify(const std::string& answer) {
    command = trimmed_command(command);
    status.clear();
    if (answer.empty()) {
        status = "XCLI";
        return;
    }
    const std::string head = answer.substr(0, 20);
    const std::size_t error_at = head.find("Error");
    if (error_at != std::string::npos) {
        // The code follows "Error" and one separator. An answer that ends
        // before any code is no success either.
        const std::size_t code_at = error_at + 6;
        status = code_at < answer.size() ? answer.substr(code_at, 4) : "XCLI";
        return;
    }
    if (head.find("WARNING") != std::string::npos) {
        status = "WARN";
        return;
    }
    if (head.find("CRITICAL") != std::string::npos) {
        status = "CRIT";
        return;
    }
    if (head.find("INFORMATION") != std::string::npos) {
        status = "INFO";
        return;
    }
    const EmptyTable empty = empty_table_for(command);
    if (*empty.text != '\0' && answer.find(empty.text) != std::string::npos) {
        status = empty.status;
        return;
    }
    // Filling the tables from the rules comes here.
}

}  // namespace zov
