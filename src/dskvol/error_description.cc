#include "dskvol/error_description.h"

#include <cstdio>
#include <map>

namespace zov::dskvol {

namespace {

const std::map<int, const char*>& names() {
    static const std::map<int, const char*> table = {
        {1, "ERROR_INVALID_FUNCTION"},      {2, "ERROR_FILE_NOT_FOUND"},
        {3, "ERROR_PATH_NOT_FOUND"},        {4, "ERROR_TOO_MANY_OPEN_FILES"},
        {5, "ERROR_ACCESS_DENIED"},         {6, "ERROR_INVALID_HANDLE"},
        {7, "ERROR_ARENA_TRASHED"},         {8, "ERROR_NOT_ENOUGH_MEMORY"},
        {9, "ERROR_INVALID_BLOCK"},         {10, "ERROR_BAD_ENVIRONMENT"},
        {11, "ERROR_BAD_FORMAT"},           {12, "ERROR_INVALID_ACCESS"},
        {13, "ERROR_INVALID_DATA"},         {14, "ERROR_OUTOFMEMORY"},
        {15, "ERROR_INVALID_DRIVE"},        {16, "ERROR_CURRENT_DIRECTORY"},
        {17, "ERROR_NOT_SAME_DEVICE"},      {18, "ERROR_NO_MORE_FILES"},
        {19, "ERROR_WRITE_PROTECT"},        {20, "ERROR_BAD_UNIT"},
        {21, "ERROR_NOT_READY"},            {22, "ERROR_BAD_COMMAND"},
        {23, "ERROR_CRC"},                  {24, "ERROR_BAD_LENGTH"},
        {25, "ERROR_SEEK"},                 {26, "ERROR_NOT_DOS_DISK"},
        {27, "ERROR_SECTOR_NOT_FOUND"},     {28, "ERROR_OUT_OF_PAPER"},
        {29, "ERROR_WRITE_FAULT"},          {30, "ERROR_READ_FAULT"},
        {31, "ERROR_GEN_FAILURE"},          {32, "ERROR_SHARING_VIOLATION"},
        {33, "ERROR_LOCK_VIOLATION"},       {34, "ERROR_WRONG_DISK"},
        {36, "ERROR_SHARING_BUFFER_EXCEEDED"}, {38, "ERROR_HANDLE_EOF"},
        {39, "ERROR_HANDLE_DISK_FULL"},     {50, "ERROR_NOT_SUPPORTED"},
        {51, "ERROR_REM_NOT_LIST"},         {52, "ERROR_DUP_NAME"},
        {53, "ERROR_BAD_NETPATH"},          {54, "ERROR_NETWORK_BUSY"},
        {55, "ERROR_DEV_NOT_EXIST"},        {56, "ERROR_TOO_MANY_CMDS"},
        {57, "ERROR_ADAP_HDW_ERR"},         {58, "ERROR_BAD_NET_RESP"},
        {59, "ERROR_UNEXP_NET_ERR"},        {60, "ERROR_BAD_REM_ADAP"},
        {61, "ERROR_PRINTQ_FULL"},          {62, "ERROR_NO_SPOOL_SPACE"},
        {63, "ERROR_PRINT_CANCELLED"},      {64, "ERROR_NETNAME_DELETED"},
        {65, "ERROR_NETWORK_ACCESS_DENIED"}, {66, "ERROR_BAD_DEV_TYPE"},
        {67, "ERROR_BAD_NET_NAME"},         {68, "ERROR_TOO_MANY_NAMES"},
        {69, "ERROR_TOO_MANY_SESS"},        {70, "ERROR_SHARING_PAUSED"},
        {71, "ERROR_REQ_NOT_ACCEP"},        {72, "ERROR_REDIR_PAUSED"},
        {80, "ERROR_FILE_EXISTS"},          {82, "ERROR_CANNOT_MAKE"},
        {83, "ERROR_FAIL_I24"},             {84, "ERROR_OUT_OF_STRUCTURES"},
        {85, "ERROR_ALREADY_ASSIGNED"},     {86, "ERROR_INVALID_PASSWORD"},
        {87, "ERROR_INVALID_PARAMETER"},    {88, "ERROR_NET_WRITE_FAULT"},
        {89, "ERROR_NO_PROC_SLOTS"},        {106, "ERROR_SEM_USER_LIMIT"},
        {107, "ERROR_DISK_CHANGE"},         {108, "ERROR_DRIVE_LOCKED"},
        {109, "ERROR_BROKEN_PIPE"},         {110, "ERROR_OPEN_FAILED"},
        {111, "ERROR_BUFFER_OVERFLOW"},     {112, "ERROR_DISK_FULL"},
        {113, "ERROR_NO_MORE_SEARCH_HANDLES"}, {114, "ERROR_INVALID_TARGET_HANDLE"},
        {117, "ERROR_INVALID_CATEGORY"},    {118, "ERROR_INVALID_VERIFY_SWITCH"},
        {119, "ERROR_BAD_DRIVER_LEVEL"},    {120, "ERROR_CALL_NOT_IMPLEMENTED"},
        {121, "ERROR_SEM_TIMEOUT"},         {122, "ERROR_INSUFFICIENT_BUFFER"},
        {123, "ERROR_INVALID_NAME"},        {125, "ERROR_NO_VOLUME_LABEL"},
    };
    return table;
}

// Codes of the old table that had a line but no name.
bool unnamed(int code) { return (code >= 100 && code <= 105) || code == 124; }

}  // namespace

std::string error_name(int code) {
    auto entry = names().find(code);
    return entry == names().end() ? "" : entry->second;
}

const char* error_description(int code) {
    static char description[128];
    const std::string name = error_name(code);
    if (!name.empty()) {
        std::snprintf(description, sizeof description, " Error %d: %s", code, name.c_str());
    } else if (unnamed(code)) {
        std::snprintf(description, sizeof description, " Error %d: ", code);
    } else {
        std::snprintf(description, sizeof description, "%d", code);
    }
    return description;
}

}  // namespace zov::dskvol
