/*
 * Checks the rules that decide whether a request may run on the ideogram46 image model, and the
 * texts given when it may not. Tables of cases go through the option, reference and size checks;
 * an empty expected error means the case is accepted, and any other text has to match in full. The
 * last two tests work with files in a temporary folder, because the size may come from a reference
 * image and the missing-files text depends on a stored licence acceptance.
 */
#include <gtest/gtest.h>

#include "models/licenses.h"
#include "queue/ideogram_rules.h"
#include "support/temp_dir.h"
#include "test_images.h"

namespace zorvane::queue {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// A request that passes the option check as it stands, so a refused case fails for what it changes
// and nothing else.
SubmitRenderInput ideogram(std::uint32_t w = 1024, std::uint32_t h = 1024) {
  SubmitRenderInput in;
  in.mode = StudioMode::h3_image;
  in.prompt = "p";
  in.width = w;
  in.height = h;
  in.image_model = "ideogram46";
  return in;
}

TEST(IdeogramRules, Options) {
  struct Case {
    // A lambda without captures converts to this plain function pointer, so the cases fit in a
    // constant array.
    void (*change)(SubmitRenderInput&);
    std::string error;  // "" accepted
  };
  const Case cases[] = {
      {[](SubmitRenderInput& i) { i.prompt_neg = "  "; }, ""},
      {[](SubmitRenderInput& i) { i.prompt_neg = "blur"; },
       "Ideogram 4.6 has no negative prompt: describe only what should appear."},
      {[](SubmitRenderInput& i) { i.cfg = 1.004f; }, ""},
      {[](SubmitRenderInput& i) { i.cfg = 1.005f; }, "Ideogram 4.6 is CFG-free: leave CFG at 1.0."},
      {[](SubmitRenderInput& i) { i.sampler = " euler "; }, ""},
      {[](SubmitRenderInput& i) { i.sampler = "Euler"; },
       "Ideogram 4.6 runs only the Euler sampler."},
      {[](SubmitRenderInput& i) { i.steps = 12; }, ""},
      {[](SubmitRenderInput& i) { i.steps = 30; }, "Ideogram 4.6 runs at 12 steps."},
      {[](SubmitRenderInput& i) { i.last_frame = "/f.png"; },
       "Ideogram 4.6 makes still images: use reference images, not first or last frames."},
      {[](SubmitRenderInput& i) {
         // The last field of an entry is its mode; REF is neither fold nor branch.
         i.loras = {"", "style.safetensors:0.5:REF"};
       },
       "Ideogram 4.6 takes LoRAs as fold or branch only."},
      {[](SubmitRenderInput& i) {
         // Both modes are allowed ones, so the second entry is refused for its name alone.
         i.loras = {"a:1:fold", "H3_Character_Swap_v1.5.safetensors:1:branch"};
       },
       "The Character Swap LoRA is for MiniMax-H3 videos, not Ideogram 4.6."},
      // The first failing rule wins.
      {[](SubmitRenderInput& i) {
         // Steps are set first here and yet the CFG text is expected: the order that counts is
         // that of the checks.
         i.steps = 30;
         i.cfg = 2;
       },
       "Ideogram 4.6 is CFG-free: leave CFG at 1.0."},
  };
  for (const auto& c : cases) {
    auto in = ideogram();
    c.change(in);
    auto r = check_ideogram_options(in);
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "" : r.error(), c.error);
  }
}

TEST(IdeogramRules, References) {
  struct Case {
    std::vector<Size> sizes;
    std::string error;
  };
  // The token counts fit one token for 32x32 pixels: 4096 / 32 = 128 and 128 x 128 = 16384, so one
  // such image stays under 20480 and two make 32768. In the later cases 100 is below the smallest
  // side, and 8000x1000 is 8:1.
  const Case cases[] = {
      {{{4096, 4096}}, ""},
      {{{5000, 3000}}, ""},
      {{{4096, 4096}, {4096, 4096}},
       "These reference images are too large together for Ideogram 4.6 (32768 of 20480 tokens). "
       "Use "
       "smaller images or fewer of them."},
      {{{100, 100}},
       "Reference image 1 (100x100) is too small or too long for Ideogram 4.6: each side 256-8192 "
       "px, "
       "at most 6:1."},
      {{{512, 512}, {8000, 1000}},
       "Reference image 2 (8000x1000) is too small or too long for Ideogram 4.6: each side "
       "256-8192 px, "
       "at most 6:1."},
      {{{512, 512}, {512, 512}, {512, 512}, {512, 512}},
       "Ideogram 4.6 takes at most 3 reference images; got 4."},
  };
  for (const auto& c : cases) {
    auto r = check_ideogram_references(c.sizes);
    if (c.error.empty())
      EXPECT_TRUE(r) << r.error();
    else
      EXPECT_EQ(r ? "" : r.error(), c.error);
  }
}

TEST(IdeogramRules, RequestSize) {
  struct Case {
    std::uint32_t w, h;
    std::string error;
  };
  // 4096x4096 is the largest area and 1536x256 is exactly 6:1, so both pass. 1000 is 62.5 x 16.
  // The last three are multiples of 16 and fail on one limit each: 4112x4096 on the area, 1552x256
  // on the ratio (about 6.06) and 240x240 on the smallest side.
  const Case cases[] = {
      {4096, 4096, ""},
      {1536, 256, ""},
      {1024, 1000,
       "Ideogram 4.6 needs a width and height that are multiples of 16; got 1024x1000."},
      {4112, 4096,
       "Ideogram 4.6 cannot make a 4112x4096 image: sides 256-8192 px, at most 4096x4096 pixels in "
       "all, "
       "at most 6:1."},
      {1552, 256,
       "Ideogram 4.6 cannot make a 1552x256 image: sides 256-8192 px, at most 4096x4096 pixels in "
       "all, "
       "at most 6:1."},
      {240, 240,
       "Ideogram 4.6 cannot make a 240x240 image: sides 256-8192 px, at most 4096x4096 pixels in "
       "all, "
       "at most 6:1."},
  };
  for (const auto& c : cases) {
    auto r = check_ideogram_request(ideogram(c.w, c.h));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (Size{c.w, c.h}));
    } else {
      // An unexpected success compares as an empty string and so fails here, without reading an
      // error that is not there.
      EXPECT_EQ(r ? "" : r.error(), c.error);
    }
  }
}

TEST(IdeogramRules, OneReferenceSetsTheSize) {
  zorvane::testing::TempDir dir;
  auto ref = dir.path() / "ref.png";
  testing::write_png_header(ref, 5000, 3000);
  auto in = ideogram(1000, 1000);  // not a multiple of 16, and never tested
  // The blank entry does not count, which leaves exactly one reference.
  in.refs = {" ", ref.string()};
  auto r = check_ideogram_request(in);
  ASSERT_TRUE(r) << r.error();
  // Neither 5000 nor 3000 is a multiple of 16, so the reference's size comes back unrounded.
  EXPECT_EQ(*r, (Size{5000, 3000}));

  in.refs = {(dir.path() / "gone.png").string()};
  EXPECT_EQ(check_ideogram_request(in).error(),
            "Reference image not found: " + (dir.path() / "gone.png").string());
}

TEST(IdeogramRules, MissingFilesTextDependsOnTheLicence) {
  zorvane::testing::TempDir dir;
  const std::string licence =
      "IDEOGRAM_LICENSE_REQUIRED: open Zorvane > Image > Ideogram 4.6 and accept the licence "
      "there, "
      "then download the files. This cannot be done from MCP.";
  // No licences file and a damaged one give the same answer: not accepted.
  EXPECT_EQ(ideogram_files_missing_error(dir.path(), 3), licence);
  std::ofstream(dir.path() / "licenses.json") << "{ damaged";
  EXPECT_EQ(ideogram_files_missing_error(dir.path(), 3), licence);
  // The current version is looked up rather than written out, so the acceptance stored below
  // matches it whatever it is.
  auto status = models::model_license_status(dir.path(), "ideogram46");
  ASSERT_TRUE(status);
  std::ofstream(dir.path() / "licenses.json")
      << R"({"ideogram46":{"version":")" << status->current_version
      << R"(","acceptedAt":"2026-12-01T00:00:00Z"}})";
  EXPECT_EQ(
      ideogram_files_missing_error(dir.path(), 3),
      "IDEOGRAM_MODELS_MISSING: 3 Ideogram 4.6 file(s) are not downloaded yet. Open Zorvane > "
      "Image > Ideogram 4.6 and download them.");
}

}  // namespace
}  // namespace zorvane::queue
