// The file side of the DSS module (see dss_file.h for the whole API).
#pragma once

#include <functional>

#include "standins/vtcfasv/dss/dss_file.h"

namespace vtcf::dss {

// The first bytes of a file (at most the largest header), and its size.
VTCF_RESULT ReadHeaderBytes(const std::filesystem::path& path, std::vector<uint8_t>* bytes, uint64_t* fileSize);

// Applies `change` to the file's current header and writes the result atomically
// (WriteHeaderFile's way); *result receives the header now on the disk. Edits of
// this process run one at a time, each reading the header it changes.
VTCF_RESULT UpdateHeaderFile(const std::filesystem::path& path, const std::function<VTCF_RESULT(Header&)>& change,
                             Header* result, std::string* why = nullptr);

// A new file's bytes come in chunks: source(sink) calls sink for each chunk.
using ChunkSink = std::function<VTCF_RESULT(const uint8_t*, size_t)>;
using ChunkSource = std::function<VTCF_RESULT(const ChunkSink&)>;
// Writes a temporary file beside `path`, puts it on the disk, renames it to `path`
// (replacing it only when `replace`); on any failure nothing is left behind.
VTCF_RESULT WriteFileAtomically(const std::filesystem::path& path, bool replace, const ChunkSource& source,
                                std::string* why = nullptr);

}  // namespace vtcf::dss
