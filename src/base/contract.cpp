#include "base/contract.h"

namespace osprane::base {

void contract_fail(std::string_view message) { throw ContractFailure(std::string(message)); }

}  // namespace osprane::base
