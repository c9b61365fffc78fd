// Stands in for the session-file upgrade program in the tests. HVO_TEST_MIGRATION holds
// "<exit code>;<record file>;<template file>": the program appends each of its arguments as a line to
// the record file and a line "--" after them, copies the template file (when one is named) over its
// third argument, the target, and exits with the code. Without the variable it does nothing and
// exits with 2.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string field(const std::string& text, int index)
{
    std::string::size_type start = 0;
    for (int skipped = 0; skipped < index; ++skipped) {
        start = text.find(';', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    return text.substr(start, text.find(';', start) - start);
}

} // namespace

int main(int argc, char** argv)
{
    const char* setting = std::getenv("HVO_TEST_MIGRATION");
    if (!setting) {
        std::cerr << "HVO_TEST_MIGRATION is not set\n";
        return 2;
    }
    const int exitCode = std::atoi(field(setting, 0).c_str());
    const std::string record = field(setting, 1);
    const std::string templateFile = field(setting, 2);
    if (!record.empty()) {
        std::ofstream out(record, std::ios::app | std::ios::binary);
        for (int index = 1; index < argc; ++index)
            out << argv[index] << '\n';
        out << "--\n";
    }
    if (!templateFile.empty()) {
        if (argc < 4) {
            std::cerr << "no target given\n";
            return 2;
        }
        std::ifstream in(templateFile, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out << content;
        if (!in || !out) {
            std::cerr << "unable to copy " << templateFile << " to " << argv[3] << "\n";
            return 2;
        }
    }
    return exitCode;
}
