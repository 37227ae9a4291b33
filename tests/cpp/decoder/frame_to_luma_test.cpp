/*
 * Checks the way from a decoded frame to packed luma bytes and on to the reduced analysis picture.
 * PlaneFixture builds frames with chosen strides for copy_luma_plane and checked_luma_plane, and
 * numbered_picture builds packed pictures whose bytes reveal which pixel was sampled.
 * reduce_picture is checked against literal bytes and then serves as the reference for
 * PictureReducer.
 */
#include "decoder/frame_to_luma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnvel {
namespace {

// An AVFrame over caller-owned bytes, so plane layouts that no decoder makes can be tried.
struct PlaneFixture {
  // The frame only points into storage and holds no reference to it, so both live in one fixture.
  FramePtr frame = make_frame();
  std::vector<std::uint8_t> storage;

  PlaneFixture(int width, int height, int linesize, bool with_data = true) {
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_GRAY8;
    frame->linesize[0] = linesize;
    // A height of 0 still gets one row and a stride of 0 gets rows of width bytes, so storage is
    // never empty and the plane pointer is null only when with_data is false.
    const int rows = height > 0 ? height : 1;
    const int row_bytes = linesize > 0 ? linesize : (linesize < 0 ? -linesize : width);
    storage.resize(static_cast<std::size_t>(rows) * row_bytes + 1);
    // Steps of 7 repeat only after 256 bytes, so in the smaller fixtures a wrong offset reads a
    // wrong value.
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::uint8_t>(i * 7);
    frame->data[0] = with_data ? storage.data() : nullptr;
  }
};

std::string failure_text(const Status& status) {
  return status ? std::string("<success>") : status.error().message();
}

// Stride 5 equals the width, so that plane has no padding; 8 and 64 leave 3 and 59 bytes per row
// that must not reach the output.
TEST(CopyLumaPlane, PacksPaddedRowsAndCopiesContiguousPlanesWhole) {
  for (int linesize : {5, 8, 64}) {
    SCOPED_TRACE(linesize);
    PlaneFixture fixture(5, 3, linesize);
    LumaFrame luma;
    ASSERT_TRUE(copy_luma_plane(*fixture.frame, luma));
    EXPECT_EQ(luma.width, 5u);
    EXPECT_EQ(luma.height, 3u);
    ASSERT_EQ(luma.bytes.size(), 15u);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(luma.bytes[y * 5 + x], fixture.storage[y * linesize + x]) << x << "," << y;
      }
    }
  }
}

// The small frame needs 128 of the 2048 bytes; an equal address after the second big frame shows
// that shrinking kept the allocation.
TEST(CopyLumaPlane, ReusesTheBufferOfAnEarlierFrame) {
  PlaneFixture big(64, 32, 64);
  PlaneFixture small(16, 8, 32);
  LumaFrame luma;
  ASSERT_TRUE(copy_luma_plane(*big.frame, luma));
  const std::uint8_t* storage = luma.bytes.data();
  ASSERT_TRUE(copy_luma_plane(*small.frame, luma));
  ASSERT_TRUE(copy_luma_plane(*big.frame, luma));
  EXPECT_EQ(luma.bytes.data(), storage);
}

// A refused plane still leaves the output at the new size, 15 bytes instead of 100. The stride is
// judged before the pointer, so a null plane with stride 0 reports the stride; with stride 5 or 8
// the missing data is reported, worded by whether the rows are contiguous.
TEST(CopyLumaPlane, RefusesPlanesItCannotCopyButStillResizes) {
  struct Case {
    const char* name;
    int width, height, linesize;
    bool with_data;
    std::string message;
  };
  const Case cases[] = {
      {"stride below width", 5, 3, 4, true, "unexpected luma stride (4) for width (5)"},
      {"missing plane", 5, 3, 0, false, "unexpected luma stride (0) for width (5)"},
      {"bottom-up rows closer than the width", 5, 3, -4, true,
       "unexpected luma stride (-4) for width (5)"},
      {"null contiguous plane", 5, 3, 5, false, "insufficient luma data for contiguous copy"},
      {"null padded plane", 5, 3, 8, false, "missing luma plane data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaneFixture fixture(c.width, c.height, c.linesize, c.with_data);
    LumaFrame luma;
    luma.bytes.assign(100, 1);
    EXPECT_EQ(failure_text(copy_luma_plane(*fixture.frame, luma)), c.message);
    EXPECT_EQ(luma.bytes.size(), static_cast<std::size_t>(c.width * c.height));
  }
}

// A negative stride puts later rows before data[0]. The fixture points at the start of storage, so
// a single row is the only bottom-up picture it can back with memory.
TEST(CopyLumaPlane, CopiesTheOnlyRowOfABottomUpPlaneAndEmptyPictures) {
  PlaneFixture one_row(5, 1, -8);
  LumaFrame luma;
  ASSERT_TRUE(copy_luma_plane(*one_row.frame, luma));
  EXPECT_EQ(luma.bytes,
            std::vector<std::uint8_t>(one_row.storage.begin(), one_row.storage.begin() + 5));

  PlaneFixture no_rows(5, 0, 8);
  ASSERT_TRUE(copy_luma_plane(*no_rows.frame, luma));
  EXPECT_TRUE(luma.bytes.empty());
  EXPECT_EQ(luma.width, 5u);
  EXPECT_EQ(luma.height, 0u);
}

// The box is 160x96 and the tighter side sets the scale: 160x97 shrinks by 96/97 to about 158.4,
// so 158 columns. 10x2000 would shrink to 0.48 columns, which is raised to 1, and a zero side
// gives 0x0.
TEST(AnalysisSize, FitsIntoTheAnalysisBoxWithoutEnlarging) {
  struct Case {
    std::uint32_t width, height;
    AnalysisSize expected;
  };
  const Case cases[] = {
      {1920, 1080, {160, 90}}, {1080, 1920, {54, 96}}, {640, 480, {128, 96}}, {720, 576, {120, 96}},
      {160, 97, {158, 96}},    {100, 50, {100, 50}},   {2000, 10, {160, 1}},  {10, 2000, {1, 96}},
      {160, 96, {160, 96}},    {1, 1, {1, 1}},         {0, 1080, {0, 0}},     {1920, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis_size(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

// Up to 16x16 each byte is unique: the high four bits are the row and the low four the column.
LumaFrame numbered_picture(std::uint32_t width, std::uint32_t height) {
  LumaFrame picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x)
      picture.bytes[y * width + x] = static_cast<std::uint8_t>(x + 16 * y);
  }
  return picture;
}

TEST(ReducePicture, SamplesTheTopLeftPixelOfEveryCell) {
  const LumaFrame source = numbered_picture(7, 5);
  LumaFrame reduced;
  reduce_picture(source, 3, 2, reduced);
  // Columns floor(i * 7 / 3) = 0, 2, 4; rows floor(j * 5 / 2) = 0, 2.
  EXPECT_EQ(reduced.width, 3u);
  EXPECT_EQ(reduced.height, 2u);
  EXPECT_EQ(reduced.bytes, (std::vector<std::uint8_t>{0, 2, 4, 32, 34, 36}));

  reduce_picture(source, 7, 5, reduced);
  EXPECT_EQ(reduced.bytes, source.bytes);

  reduce_picture(source, 0, 0, reduced);
  EXPECT_TRUE(reduced.bytes.empty());
}

// The third call returns to the first geometry, so anything left over from the tall picture would
// show. The 8 bytes of 2x4 fit in the 12 of 4x3, so the output need not be reallocated.
TEST(ReducePicture, ReducerFollowsGeometryChangesAndReusesItsOutput) {
  const LumaFrame wide = numbered_picture(12, 6);
  const LumaFrame tall = numbered_picture(5, 9);
  LumaFrame expected_wide, expected_tall;
  reduce_picture(wide, 4, 3, expected_wide);
  reduce_picture(tall, 2, 4, expected_tall);

  PictureReducer reducer;
  LumaFrame reduced;
  reducer.reduce(wide, 4, 3, reduced);
  EXPECT_EQ(reduced.bytes, expected_wide.bytes);
  const std::uint8_t* storage = reduced.bytes.data();
  reducer.reduce(tall, 2, 4, reduced);
  EXPECT_EQ(reduced.bytes, expected_tall.bytes);
  reducer.reduce(wide, 4, 3, reduced);
  EXPECT_EQ(reduced.bytes, expected_wide.bytes);
  EXPECT_EQ(reduced.bytes.data(), storage);
}

// The default analysis size samples the decoded plane where it lies; a padded plane must give
// exactly what reducing its packed copy gives, and fail exactly where the copy fails.
TEST(ReducePicture, SamplesAPaddedPlaneInPlaceLikeItsPackedCopy) {
  PlaneFixture padded(37, 23, 48);
  LumaFrame packed;
  ASSERT_TRUE(copy_luma_plane(*padded.frame, packed));

  const Result<LumaPlane> plane = checked_luma_plane(*padded.frame);
  ASSERT_TRUE(plane);
  for (const auto& [width, height] : {std::pair{37u, 23u}, std::pair{16u, 9u}, std::pair{5u, 7u}}) {
    LumaFrame expected, in_place;
    reduce_picture(packed, width, height, expected);
    PictureReducer reducer;
    reducer.reduce(*plane, width, height, in_place);
    EXPECT_EQ(in_place.bytes, expected.bytes) << width << "x" << height;
  }

  PlaneFixture too_narrow(37, 23, 20);
  const Result<LumaPlane> refused = checked_luma_plane(*too_narrow.frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unexpected luma stride (20) for width (37)");
}

// The count and the list work together: twelve accepted formats in total, with these twelve
// distinct ones among them, leave room for no other.
TEST(DirectLumaFormats, AreExactlyTheTwelveWithAFullSizeEightBitLumaPlane) {
  const AVPixelFormat direct[] = {
      AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,  AV_PIX_FMT_YUV410P,
      AV_PIX_FMT_YUV411P,  AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
      AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,     AV_PIX_FMT_YUV440P,
  };
  int count = 0;
  for (int format = AV_PIX_FMT_NONE; format < AV_PIX_FMT_NB; ++format) {
    if (is_direct_luma_format(format)) ++count;
  }
  EXPECT_EQ(count, 12);
  for (AVPixelFormat format : direct) EXPECT_TRUE(is_direct_luma_format(format)) << format;
}

}  // namespace
}  // namespace tarnvel
