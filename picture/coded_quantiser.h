// The quantiser a still picture was coded with, read from its coded data, so
// that a writer can keep about the input's quality where the format records
// none: an HEVC picture's first slice QP, an AV1 picture's base_q_idx.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl_dren {

// The QP (0 to 51) of the first slice of an HEVC picture: its hvcC box's body
// (which holds the parameter sets) and the start of its data (NAL units,
// each after its length). -1 when it cannot be told.
int HevcSliceQp(const uint8_t* config, size_t configSize, const uint8_t* data, size_t size);

// The base_q_idx (0 to 255) of an AV1 picture's frame header: its av1C box's
// body (which holds the sequence header) and the start of its data (OBUs).
// -1 when it cannot be told.
int Av1BaseQIndex(const uint8_t* config, size_t configSize, const uint8_t* data, size_t size);

}  // namespace vl_dren
