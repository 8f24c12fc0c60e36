// Stands in for the companion helper program. It records how it was started
// into "<its own path>.record": one "arg=" line per argv entry, "cwd=" and its
// working folder, then "doc=" followed by the bytes of the --filepath= file to
// the end. The record is moved into place whole so a reader never sees half.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 1) return 1;
    const std::string self = argv[0];
    std::string record;
    std::string document;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        record += "arg=" + std::string(arg) + "\n";
        constexpr std::string_view kFileSwitch = "--filepath=";
        if (arg.substr(0, kFileSwitch.size()) == kFileSwitch) {
            std::ifstream in(std::string(arg.substr(kFileSwitch.size())), std::ios::binary);
            document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    std::error_code ec;
    record += "cwd=" + std::filesystem::current_path(ec).string() + "\n";
    record += "doc=" + document;
    const std::string part = self + ".record.part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << record;
    }
    std::filesystem::rename(part, self + ".record", ec);
    return ec ? 1 : 0;
}
