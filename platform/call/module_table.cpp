/*
 * Opens a shared library and copies its method table into a Table after checking each row.
 * ModuleHandle owns the library, ReadTable works on the raw handle it gives out, and
 * DescribeTableProblem words the status that ReadTable left. The copied rows still point at names
 * and handlers inside the library, so a Table must not be used after its ModuleHandle is gone.
 */
#include "module_table.h"

#include <dlfcn.h>

namespace kelp_host {

namespace {

using GetAPITableFn = const KELP::APIMethodEntry* (*)();

bool isEndRow(const KELP::APIMethodEntry& row) {
  return row.apiName == nullptr && row.version == 0 && row.methodName == nullptr &&
         row.handler == nullptr;
}

bool isUsableRow(const KELP::APIMethodEntry& row) {
  return row.apiName != nullptr && row.methodName != nullptr && row.handler != nullptr;
}

}  // namespace

ModuleHandle::ModuleHandle(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    const char* text = dlerror();
    // Copied at once, since a later dl call may overwrite dlerror's text.
    error_ = text != nullptr ? text : "unknown dlopen error";
  }
}

ModuleHandle::~ModuleHandle() {
  if (handle_ != nullptr) dlclose(handle_);
}

Table ReadTable(void* module) {
  Table table;
  // Clears any older error, so that the text read after a failed dlsym belongs to that dlsym.
  dlerror();
  void* symbol = dlsym(module, "GetAPITable");
  if (symbol == nullptr) {
    const char* text = dlerror();
    table.status = TableStatus::kNoSymbol;
    table.error = text != nullptr ? text : "GetAPITable is null";
    return table;
  }
  const KELP::APIMethodEntry* first = reinterpret_cast<GetAPITableFn>(symbol)();
  if (first == nullptr) {
    table.status = TableStatus::kNullTable;
    return table;
  }
  for (std::size_t i = 0; i < kMaxTableRows; ++i) {
    const KELP::APIMethodEntry& row = first[i];
    // Must come before isUsableRow, which would refuse the end row for its null fields.
    if (isEndRow(row)) return table;
    if (!isUsableRow(row)) {
      table.status = TableStatus::kBadRow;
      table.badRow = i;
      // Drops the good rows before the bad one, so a failed read never leaves a partly usable
      // table.
      table.rows.clear();
      return table;
    }
    table.rows.push_back(row);
  }
  table.status = TableStatus::kUnterminated;
  table.rows.clear();
  return table;
}

std::string DescribeTableProblem(const Table& table, const std::string& path) {
  switch (table.status) {
    case TableStatus::kOk:
      break;
    case TableStatus::kNoSymbol:
      return "module [" + path + "] has no GetAPITable: " + table.error;
    case TableStatus::kNullTable:
      return "GetAPITable of [" + path + "] returned a null table";
    case TableStatus::kUnterminated:
      return "the table of [" + path + "] has no end row within " + std::to_string(kMaxTableRows) +
             " rows";
    case TableStatus::kBadRow:
      return "row " + std::to_string(table.badRow) + " of the table of [" + path +
             "] has a null name or handler";
  }
  return "";
}

}  // namespace kelp_host
