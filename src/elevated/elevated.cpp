#include "elevated/elevated.h"

namespace elevated {

err::Result<std::vector<Measured>> measure_as_admin(const std::vector<std::string>&) {
  return err::fail("the administrator re-measure is not built yet");
}

}  // namespace elevated
