// goformat_driver FILE: prints FILE in the canonical layout (exit 0) or the syntax error
// (exit 2). goformat_driver -l LIST: reads file names from LIST, one a line, and prints
// "<name>\t<ok|err|same>" for each, ok meaning the output differs from the input.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/goformat/goformat.h"

namespace {

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "-l") {
        std::ifstream list(argv[2]);
        std::string name;
        while (std::getline(list, name)) {
            std::string src;
            if (!ReadFile(name, src)) {
                std::cout << name << "\tmissing\n";
                continue;
            }
            auto r = zelko::goformat::Format(src);
            if (!r.ok()) {
                std::cout << name << "\terr\t" << r.error().Message() << "\n";
            } else {
                std::cout << name << (r.value() == src ? "\tsame\n" : "\tdiff\n");
            }
        }
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: goformat_driver FILE | -l LIST\n";
        return 1;
    }
    std::string src;
    if (std::string(argv[1]) == "-") {
        std::ostringstream ss;
        ss << std::cin.rdbuf();
        src = ss.str();
    } else if (!ReadFile(argv[1], src)) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    auto r = zelko::goformat::Format(src);
    if (!r.ok()) {
        std::cerr << r.error().Message() << "\n";
        return 2;
    }
    std::cout << r.value();
    return 0;
}
