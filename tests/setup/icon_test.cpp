// The product's icon files: every size is the same rounded square, with
// transparent corners (the menu, the dock and the window list show them on
// any background).
#include <gtest/gtest.h>

#include <cmath>

#include "support/product_icon.h"

namespace zorvane::testing {
namespace {

TEST(ProductIcon, EverySizeSharesTheTransparentShapeOfTheLargest) {
  const IconPixels largest = product_icon(512);
  ASSERT_EQ(icon_shape_fault(largest), "");
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const IconPixels icon = product_icon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    EXPECT_EQ(icon_shape_fault(icon), "") << size << " px";
    EXPECT_NEAR(icon_coverage(icon), icon_coverage(largest), 0.015) << size << " px";
  }
}

}  // namespace
}  // namespace zorvane::testing
