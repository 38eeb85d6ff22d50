#pragma once
// The one byte encoding of block partials, which the Python module, the partials files of
// the command-line tool and its MPI gather all use:
//
//     offset  size  field
//          0     8  "MVNMPART"
//          8     4  encoding version (1), little-endian
//         12     1  sum format (SumFormat: 1 binary64, 2 binary128)
//         13     3  zero
//         16     8  fingerprint of the schedule
//         24     8  first block
//         32     8  last block (exclusive)
//         40        for each block, its sum: 4 bytes of length, then that many bytes
//        end     8  FNV-1a digest of every byte before it
//
// Integers are little-endian. The digest makes a changed or cut copy fail to decode instead
// of combining into a wrong moment.

#include <cstddef>
#include <span>
#include <vector>

#include "core/schedule/block_partials.hpp"

namespace mvnmoments {

inline constexpr std::uint32_t partials_encoding_version = 1;

std::vector<std::byte> encode_partials(const BlockPartials& partials);

// Error(partials), saying what is wrong, for bytes that are not such an encoding (another
// version, a format that does not exist, a length that runs past the end, a digest that does
// not match, bytes after the digest).
BlockPartials decode_partials(std::span<const std::byte> bytes);

}  // namespace mvnmoments
