/*
 * Checks the render budget rules by feeding hand-made requests, hardware profiles and memory
 * figures to the evaluator and comparing the verdicts that come back. The helpers at the top build
 * those inputs, and judge fills in ample memory and no temperature reading, so that a test varies
 * just the input it is about. A verdict carries a decision, the measured figures and the texts
 * that explain it, and a blocking one can be turned into a refusal message. The last test takes
 * another route: the preflight call reads a faked machine by itself.
 */
#include "system/render_budget.h"

#include <gtest/gtest.h>

#include "support/fake_gpu.h"

namespace zorvane {
namespace {

using D = system::RenderBudgetDecision;

system::GpuInfo card(std::uint64_t vram) {
  system::GpuInfo g;
  g.detected = true;
  g.compute_major = 8;
  g.compute_minor = 9;
  g.vram_total_mb = vram;
  g.supports_pellum_arch = true;
  g.supports_cuda128 = true;
  return g;
}

// Figures are in MB on a machine with 65536 in total. Keep available at or below 65536, because
// the subtraction is unsigned and would wrap to a huge used value.
system::MemoryInfo memory(std::uint64_t available, std::uint64_t commit) {
  return system::MemoryInfo{65536, 65536 - available, available, 65536, commit};
}

// The warning texts below show what this 8192 MB card is held to: 832x480 and 12 seconds.
system::HardwareSafetyProfile tier_b() {
  return system::safety_profile_for(card(8192), memory(40000, 40000));
}
system::HardwareSafetyProfile tier_s() {
  return system::safety_profile_for(card(24576), memory(40000, 40000));
}

// The first flag marks the request as a video. Stills pass false there, which takes the duration
// out of both the estimate and the length limit.
system::RenderBudgetRequest video(std::uint32_t w, std::uint32_t h, std::uint32_t secs) {
  return system::RenderBudgetRequest{w, h, secs, true, false, false};
}

// The fixed 7000 is the free VRAM and comes back unchanged in the verdict. Leaving temp empty
// stands for a card without a reading, so heat plays no part.
system::RenderBudgetVerdict judge(const system::RenderBudgetRequest& r,
                                  const system::HardwareSafetyProfile& p,
                                  std::optional<std::uint32_t> temp = std::nullopt,
                                  system::MemoryInfo m = memory(40000, 40000)) {
  return system::evaluate_render_budget(r, p, m, 7000, temp);
}

TEST(RenderBudget, RamEstimate) {
  struct Case {
    system::RenderBudgetRequest request;
    std::uint64_t estimate;
  };
  for (const Case& c : {
           Case{video(832, 480, 5), 12650}, Case{video(1920, 1080, 10), 16240},
           Case{video(640, 352, 0), 11650},  // zero seconds count as one
           Case{video(100, 100, 1), 11650},  // at least one unit
           Case{system::RenderBudgetRequest{1024, 1024, 30, false, false, false},
                10100},  // no seconds term
       }) {
    EXPECT_EQ(judge(c.request, tier_s()).estimated_ram_need_mb, c.estimate)
        << c.request.width << "x" << c.request.height << " " << c.request.duration_secs << "s";
  }
}

TEST(RenderBudget, WithinTheSweetSpotIsAllowed) {
  const auto verdict = judge(video(832, 480, 5), tier_b());
  EXPECT_EQ(verdict, (system::RenderBudgetVerdict{
                         D::Allow, 12650, 40000, 40000, 7000, std::nullopt, {}, {}, true}));
  // Taken side by side, the height of 832 would exceed the safe 480. Being allowed shows that the
  // orientation of the frame does not count.
  EXPECT_EQ(judge(video(480, 832, 5), tier_b()).decision, D::Allow);  // portrait order
}

TEST(RenderBudget, BeyondTheSweetSpotWarns) {
  // Ten seconds is within the 12 second limit and 40000 MB is plenty, so the frame size alone
  // causes this warning.
  const auto verdict = judge(video(1920, 1080, 10), tier_b());
  EXPECT_EQ(verdict.decision, D::WarnWithTips);
  EXPECT_EQ(verdict.reasons,
            std::vector<std::string>{
                "Requested 1920x1080 (10s) is above the recommended sweet spot for TierB "
                "(832x480, 12s); render may take longer and stream more VRAM/RAM."});
  EXPECT_EQ(verdict.suggestions,
            std::vector<std::string>{
                "You can still render, or step down to the recommended tier for faster speed."});

  system::RenderBudgetRequest pro = video(1920, 1080, 10);
  // The override removes the reason as well as the warning, leaving a verdict with nothing to
  // show.
  pro.pro_mode_override = true;
  EXPECT_EQ(judge(pro, tier_b()).decision, D::Allow);
  EXPECT_TRUE(judge(pro, tier_b()).reasons.empty());

  // The frame is small here and 20 seconds is over the limit of 12, which isolates the length rule
  // that allow_long_windowed lifts.
  system::RenderBudgetRequest long_clip = video(640, 352, 20);
  EXPECT_EQ(judge(long_clip, tier_b()).decision, D::WarnWithTips);
  long_clip.allow_long_windowed = true;
  EXPECT_EQ(judge(long_clip, tier_b()).decision, D::Allow);

  // A still is never too long; an area above the safe one is too big even
  // when each side fits the longer safe side.
  EXPECT_EQ(
      judge(system::RenderBudgetRequest{832, 480, 30, false, false, false}, tier_b()).decision,
      D::Allow);
  // 832x832 is 692224 pixels against 399360 for 832x480.
  EXPECT_EQ(judge(video(832, 832, 5), tier_b()).decision, D::WarnWithTips);
}

TEST(RenderBudget, MemoryVerdicts) {
  // RAM is low and the 10000 MB of commit does not cover the estimate of 12650, and the two
  // together block. The texts divide by 1024: 3000 MB reads as 2.9 GB and 12650 MB as 12.4 GB.
  const auto blocked = judge(video(832, 480, 5), tier_s(), std::nullopt, memory(3000, 10000));
  EXPECT_EQ(blocked.decision, D::BlockCritical);
  EXPECT_EQ(blocked.reasons, std::vector<std::string>{
                                 "Critically low memory: only 2.9 GB RAM and 9.8 GB commit free "
                                 "(estimated need 12.4 GB)."});
  EXPECT_EQ(blocked.suggestions,
            (std::vector<std::string>{
                "Close heavy browser tabs (Chrome/Edge) or background apps before rendering.",
                "Ensure Linux Virtual Memory (Swap) is set up on an SSD."}));
  EXPECT_TRUE(blocked.can_override_in_pro_mode);

  // Enough commit for the estimate: only a warning.
  const auto tight = judge(video(832, 480, 5), tier_s(), std::nullopt, memory(3000, 12650));
  // Commit equals the estimate exactly, so the boundary counts as enough.
  EXPECT_EQ(tight.decision, D::WarnWithTips);
  EXPECT_EQ(tight.reasons, std::vector<std::string>{
                               "Tight System RAM: 2.9 GB available (recommended >= 8.0 GB for "
                               "smooth streaming)."});
  EXPECT_EQ(
      tight.suggestions,
      std::vector<std::string>{"Close unused browser tabs or enable Auto-Unload after render."});

  // 8192 MB is exactly the recommended 8.0 GB. With RAM at that level, even zero free commit
  // raises no objection.
  EXPECT_EQ(judge(video(832, 480, 5), tier_s(), std::nullopt, memory(8192, 0)).decision, D::Allow);
}

TEST(RenderBudget, Temperature) {
  // The samples bracket the limits: 81 is allowed, 85 warns and 88 blocks.
  const auto hot = judge(video(832, 480, 5), tier_b(), 88);
  EXPECT_EQ(hot.decision, D::BlockCritical);
  EXPECT_EQ(hot.gpu_temp_c, 88u);
  EXPECT_EQ(hot.reasons, std::vector<std::string>{
                             "GPU temperature is very high (88°C). Waiting for cooldown protects "
                             "hardware."});
  EXPECT_EQ(hot.suggestions,
            std::vector<std::string>{"Let your GPU cool down for 30-60 seconds before starting."});

  const auto warm = judge(video(832, 480, 5), tier_b(), 85);
  EXPECT_EQ(warm.decision, D::WarnWithTips);
  EXPECT_EQ(warm.reasons, std::vector<std::string>{"GPU temperature is elevated (85°C)."});
  EXPECT_EQ(warm.suggestions, std::vector<std::string>{"Let your GPU cool down between renders."});

  // Elevated heat adds no second reason to a verdict that already warns, whereas the blocking 90
  // degrees below does add one.
  EXPECT_EQ(judge(video(1920, 1080, 10), tier_b(), 85).reasons.size(), 1u);  // sweet spot only
  EXPECT_EQ(judge(video(832, 480, 5), tier_b(), 81).decision, D::Allow);
  // Heat blocks even after a warning, and comes last.
  const auto both = judge(video(1920, 1080, 10), tier_b(), 90);
  EXPECT_EQ(both.decision, D::BlockCritical);
  EXPECT_EQ(both.reasons.size(), 2u);
}

TEST(RenderBudget, UnsupportedMachineIsAlwaysBlocked) {
  const auto profile = system::safety_profile_for(system::GpuInfo{}, memory(40000, 40000));
  // A tiny clip, cool card and ample memory leave the unsupported GPU as the sole ground for
  // blocking. Unlike the low memory block, this one cannot be overridden in pro mode, hence the
  // false at the end.
  const auto verdict = judge(video(320, 240, 1), profile, 40);
  EXPECT_EQ(verdict,
            (system::RenderBudgetVerdict{
                D::BlockCritical,
                16384,
                40000,
                40000,
                7000,
                40,
                {"GPU does not meet ostrelle-ai/pellum requirements (RTX 30+ / 6GB+ VRAM)."},
                {"Run Pre-flight Hardware Check to inspect GPU compatibility."},
                false}));
  EXPECT_EQ(system::guardrails_refusal(verdict),
            "Blocked by Smart Guardrails: GPU does not meet ostrelle-ai/pellum requirements "
            "(RTX 30+ / 6GB+ VRAM).");
  // A warning yields no refusal text; a block does.
  EXPECT_EQ(system::guardrails_refusal(judge(video(1920, 1080, 10), tier_b())), std::nullopt);
  // The refusal joins the reasons with a bar in the order they were added, so the size warning is
  // quoted along with the heat that caused the block.
  EXPECT_EQ(*system::guardrails_refusal(judge(video(1920, 1080, 10), tier_b(), 90)),
            "Blocked by Smart Guardrails: Requested 1920x1080 (10s) is above the recommended "
            "sweet spot for TierB (832x480, 12s); render may take longer and stream more "
            "VRAM/RAM. | GPU temperature is very high (90°C). Waiting for cooldown protects "
            "hardware.");
}

TEST(RenderBudget, PreflightMeasuresTheMachine) {
  testing::FakeMachine machine = testing::FakeMachine::tier_b();
  // Hot enough to block, which proves that the reading reached the verdict.
  machine.devices[0].temperature_c = 89;
  testing::ScopedFakeMachine scoped(machine);
  const auto verdict = system::check_render_preflight(video(832, 480, 5));
  EXPECT_EQ(verdict.decision, D::BlockCritical);
  // The fake card has 8192 MB with 692 in use, which leaves 7500.
  EXPECT_EQ(verdict.available_vram_mb, 7500u);
  EXPECT_EQ(verdict.available_ram_mb, 24000u);
}

}  // namespace
}  // namespace zorvane
