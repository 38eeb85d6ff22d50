// Prints the names of the table's functions as a CMake list, for the build's plug-ins and help
// files: the build reads them from the rows themselves.
#include <cstdio>

#include "core/contract/function_rows.hpp"

int main() {
    const char* separator = "";
    for (const mvnmoments::FunctionInfo& row : mvnmoments::function_rows) {
        std::printf("%s%.*s", separator, static_cast<int>(row.name.size()), row.name.data());
        separator = ";";
    }
}
