// fixtures.h - the files make_fixtures.py writes, found and read whole by
// every decoding test.
#ifndef TARREADER_TESTS_DECOMPRESS_FIXTURES_H
#define TARREADER_TESTS_DECOMPRESS_FIXTURES_H

#include <stdio.h>

#include <string>
#include <vector>

inline std::string FixturePath(const char *name) { return std::string(DECOMPRESS_FIXTURES) + "/" + name; }

// Empty when the file cannot be read: the test comparing it then fails.
inline std::vector<unsigned char> ReadWhole(const std::string &path) {
    std::vector<unsigned char> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    unsigned char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

#endif
