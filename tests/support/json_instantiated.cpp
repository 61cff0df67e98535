// The one copy of nlohmann::json's code for the test programs (see
// json_instantiated.hpp).

#include "support/json_instantiated.hpp"

LUMIVARE_JSON_INSTANTIATIONS()
