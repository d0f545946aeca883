#pragma once
// 360° tagging of an MP4 index box held in memory.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace srl::spherical {

// True: the buffer now carries both markings. False: no video track, buffer unchanged.
// An error text: the buffer may be partly changed and must be discarded.
std::variant<bool, std::string> tag_spherical(std::vector<std::uint8_t>& index_box);

}  // namespace srl::spherical
