// Placeholder until the box editor is built.
#include "spherical.hpp"

namespace srl::spherical {

std::variant<bool, std::string> tag_spherical(std::vector<std::uint8_t>&) {
  return std::string("This part of Stillreel is not built yet.");
}

}  // namespace srl::spherical
