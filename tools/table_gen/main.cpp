// Placeholder until the generator lands: a table with the root alone.
#include <cstdio>
#include <cstring>
int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "--output") != 0) {
        return 2;
    }
    std::FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        return 1;
    }
    std::fputs("#include \"table/builtin_table.h\"\n"
               "namespace domainsuffix {\n"
               "namespace {\n"
               "constexpr SuffixNode SUFFIX_NODES[] = {{0, 0, 0, 0}};\n"
               "}\n"
               "SuffixTable builtin_suffix_table() noexcept\n"
               "{\n"
               "    return {SUFFIX_NODES, {}, {}, "
               "\"0000000000000000000000000000000000000000000000000000000000000000\"};\n"
               "}\n"
               "}\n",
               out);
    return std::fclose(out) == 0 ? 0 : 1;
}
