// The shared library must export the documented C API and nothing else of
// ours: hosts link against it, and hidden internals keep it free to change.
// The test reads the library's dynamic symbol table itself, so template
// instantiations, type information and vtables show up as they would to the
// dynamic linker.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names of the defined, non-local symbols of a 64-bit ELF file's
// dynamic symbol table, sorted.
std::vector<std::string> exported_symbols(const std::string &image) {
    std::vector<std::string> names;
    if (image.size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "not an ELF file";
        return names;
    }
    Elf64_Ehdr header;
    memcpy(&header, image.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    memcpy(sections.data(), image.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type != SHT_DYNSYM) {
            continue;
        }
        const char *strings = image.data() + sections[section.sh_link].sh_offset;
        for (size_t offset = 0; offset < section.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_BIND(symbol.st_info) != STB_LOCAL) {
                names.emplace_back(strings + symbol.st_name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SharedLibrary, ExportsExactlyThePublicApi) {
    const std::vector<std::string> expected = {
        "OvCApiPFAddRule",
        "OvCApiPFChangeFilteringState",
        "OvCApiPFClearRule",
        "OvCApiPFIsFiltered",
        "logger_set_default_callback",
        "logger_set_default_log_level",
        "ov_safebrowsing_init",
        "ov_safebrowsing_process_http_response",
        "ov_safebrowsing_shutdown",
        "ov_safebrowsing_update",
        "ovcore_proxy_filter_new",
        "ovcore_proxy_filter_release",
    };
    EXPECT_EQ(exported_symbols(read_file(OVCORE_SHARED_LIB)), expected);
}

TEST(SharedLibrary, PublicApiResolvesAndInternalsDoNot) {
    void *handle = dlopen(OVCORE_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    struct Row {
        const char *name;
        bool exported;
    } rows[] = {
        {"logger_set_default_log_level", true},
        {"OvCApiPFChangeFilteringState", true},
        {"logger_open", false},
        {"ov_rule_change_time", false},
        {"ov_directory_url", false},
        {"ov_safebrowsing_update", true},
        {"ov_safebrowsing_new", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dlsym(handle, row.name) != nullptr, row.exported);
    }
    dlclose(handle);
}

}  // namespace
