#include "base/contract.h"

#include <expected>
#include <string>

#include <gtest/gtest.h>

namespace osprane::base {
namespace {

enum class DemoError { kFailed };

TEST(Contract, FailureCarriesItsMessage) {
  try {
    contract_fail("zip_map: size mismatch");
    FAIL() << "contract_fail returned";
  } catch (const ContractFailure& failure) {
    EXPECT_STREQ(failure.what(), "zip_map: size mismatch");
  }
  EXPECT_NO_THROW(require(true, "never"));
  EXPECT_THROW(require(false, "broken"), ContractFailure);
}

TEST(Contract, BoundaryTurnsFailureIntoTheCallersError) {
  std::string seen;
  auto to_error = [&](std::string message) {
    seen = std::move(message);
    return DemoError::kFailed;
  };
  auto failing = at_boundary([]() -> std::expected<int, DemoError> { contract_fail("index out of range"); },
                             to_error);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(), DemoError::kFailed);
  EXPECT_EQ(seen, "index out of range");

  auto passing = at_boundary([]() -> std::expected<int, DemoError> { return 7; }, to_error);
  ASSERT_TRUE(passing.has_value());
  EXPECT_EQ(*passing, 7);
}

}  // namespace
}  // namespace osprane::base
