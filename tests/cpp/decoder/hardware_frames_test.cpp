// The hardware transfer step on real hardware frames: frames uploaded to a Vulkan device, which
// Mesa's software renderer provides on machines without a GPU. Skipped where no Vulkan device
// can be created.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/decoder_session.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace tarnvel {
namespace {

// Mesa's software Vulkan driver keeps a small allocation for the life of the process, and the
// loader unloads the driver when the last device goes. LeakSanitizer checks after that and
// would take the allocation, no longer reachable from the unmapped driver, for a leak. Keeping
// the driver loaded keeps it reachable; where there is no such driver this does nothing.
#ifndef _WIN32
const void* const kKeepVulkanDriverLoaded = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
#endif

constexpr int kWidth = 64;
constexpr int kHeight = 48;

std::uint8_t luma_at(int x, int y) {
  return static_cast<std::uint8_t>(16 + (x * 3 + y * 5) % 200);
}

FramePtr software_nv12_frame() {
  FramePtr frame = make_frame();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) frame->data[0][y * frame->linesize[0] + x] = luma_at(x, y);
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    std::fill_n(frame->data[1] + y * frame->linesize[1], kWidth, 128);
  }
  return frame;
}

class HardwareFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0) < 0) {
      GTEST_SKIP() << "no Vulkan device can be created here";
    }
    device_.reset(device);
    frames_.reset(av_hwframe_ctx_alloc(device_.get()));
    ASSERT_TRUE(frames_);
    auto* frames = reinterpret_cast<AVHWFramesContext*>(frames_->data);
    frames->format = AV_PIX_FMT_VULKAN;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = kWidth;
    frames->height = kHeight;
    if (av_hwframe_ctx_init(frames_.get()) < 0) GTEST_SKIP() << "the Vulkan device takes no NV12";

    Result<DecoderSession> session = DecoderSession::create(MediaInput{});
    ASSERT_TRUE(session);
    session_.emplace(std::move(*session));
  }

  // Puts an uploaded copy of the NV12 test picture into the session's decoded frame. The upload
  // may still be reading the source when it returns, so the source stays alive with the test.
  void upload_into_decoded_frame() {
    software_ = software_nv12_frame();
    ASSERT_TRUE(software_);
    AVFrame* hardware = session_->decoded.get();
    av_frame_unref(hardware);
    ASSERT_GE(av_hwframe_get_buffer(frames_.get(), hardware, 0), 0);
    ASSERT_GE(av_hwframe_transfer_data(hardware, software_.get(), 0), 0);
    ASSERT_NE(hardware->hw_frames_ctx, nullptr);
  }

  void expect_luma_of_test_picture() {
    ASSERT_EQ(session_->luma.width, static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ(session_->luma.height, static_cast<std::uint32_t>(kHeight));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        ASSERT_EQ(session_->luma.bytes[y * kWidth + x], luma_at(x, y)) << x << "," << y;
      }
    }
  }

  BufferRefPtr device_;
  BufferRefPtr frames_;
  FramePtr software_;
  std::optional<DecoderSession> session_;
};

TEST_F(HardwareFrames, AreTransferredWithOrWithoutADeviceAndNeedNoScalerAsNv12) {
  for (bool hardware_active : {true, false}) {
    SCOPED_TRACE(hardware_active);
    upload_into_decoded_frame();
    Result<const AVFrame*> current = frame_in_system_memory(*session_, hardware_active);
    ASSERT_TRUE(current) << current.error().message();
    EXPECT_EQ(*current, session_->transfer.get());
    EXPECT_EQ((*current)->hw_frames_ctx, nullptr);
    EXPECT_EQ((*current)->format, AV_PIX_FMT_NV12);
    ASSERT_TRUE(extract_luma(*session_, **current));
    expect_luma_of_test_picture();
    EXPECT_FALSE(session_->gray.scaler);
  }
}

TEST(SoftwareFrames, FromAHardwareDecoderFailTheRun) {
  Result<DecoderSession> session = DecoderSession::create(MediaInput{});
  ASSERT_TRUE(session);
  FramePtr software = software_nv12_frame();
  ASSERT_TRUE(software);
  ASSERT_GE(av_frame_ref(session->decoded.get(), software.get()), 0);

  Result<const AVFrame*> refused = frame_in_system_memory(*session, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "--hwdec set but decoder produced software frames");
  EXPECT_EQ(classify_error(refused.error().message()), ErrorCategory::Decode);

  Result<const AVFrame*> accepted = frame_in_system_memory(*session, false);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, session->decoded.get());
}

}  // namespace
}  // namespace tarnvel
