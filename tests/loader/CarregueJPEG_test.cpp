/*
 * Tests loading JPEG images into a TPicture, both from resources and from raw bytes.
 * CarregueJPEGDoRecurso looks a name up among resources of type JPEG, ignoring case. It then fills
 * the picture, or leaves it as it was when nothing usable is found. On bad data it raises EJPEG
 * and the picture is left unchanged. Logo() supplies the embedded logo's bytes, which other tests
 * cut short or patch before decoding them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "loader/Picture.h"
#include "loader/Resources.h"
#include "loader/uvtUpdUtil.h"

namespace vt {
namespace {

const EmbeddedResource& Logo() {
  const EmbeddedResource* logo = FindEmbeddedResource("JPEG", "LOGO_NOVOSTYLENEV");
  EXPECT_NE(logo, nullptr);
  return *logo;
}

TEST(CarregueJPEGDoRecurso, DecodesTheEmbeddedLogo) {
  TPicture picture;
  CarregueJPEGDoRecurso("LOGO_NOVOSTYLENEV", picture);
  EXPECT_EQ(picture.Width(), 448);
  EXPECT_EQ(picture.Height(), 263);
  // Three bytes per pixel: 448 × 263 × 3 = 353,472.
  EXPECT_EQ(picture.Pixels().size(), 448u * 263u * 3u);
}

TEST(CarregueJPEGDoRecurso, NamesCompareWithoutRegardToCase) {
  TPicture picture;
  CarregueJPEGDoRecurso("logo_novostylenev", picture);
  EXPECT_EQ(picture.Width(), 448);
}

TEST(CarregueJPEGDoRecurso, MissingOrEmptyResourceLeavesThePicture) {
  TPicture picture;
  picture.Assign(1, 1, {1, 2, 3});
  static const std::uint8_t kNothing[1] = {0};
  // A zero-length span over a one-byte array: the resource exists but holds no bytes.
  ScopedResources added({{"JPEG", "VAZIO", std::span<const std::uint8_t>(kNothing, 0)}});
  CarregueJPEGDoRecurso("NAO_EXISTE", picture);
  CarregueJPEGDoRecurso("VAZIO", picture);
  // A resource of another type does not count.
  ScopedResources other_type({{"BMP", "OUTRO", Logo().data}});
  CarregueJPEGDoRecurso("OUTRO", picture);
  EXPECT_EQ(picture.Width(), 1);
  EXPECT_EQ(picture.Pixels(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(CarregueJPEGDoRecurso, InvalidDataRaisesWithLibjpegsMessage) {
  static const std::uint8_t kNotJpeg[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  // The first 20 bytes of the logo: the start of the file with no image data after it.
  std::vector<std::uint8_t> header_only(Logo().data.begin(), Logo().data.begin() + 20);
  ScopedResources added({{"JPEG", "LIXO", kNotJpeg}, {"JPEG", "CORTADO", header_only}});
  for (const char* name : {"LIXO", "CORTADO"}) {
    TPicture picture;
    picture.Assign(1, 1, {1, 2, 3});
    try {
      CarregueJPEGDoRecurso(name, picture);
      ADD_FAILURE() << name << ": no exception";
    } catch (const EJPEG& e) {
      EXPECT_FALSE(e.Message().empty()) << name;
      EXPECT_EQ(e.ClassName(), "EJPEG");
    }
    // Even after the exception the picture keeps its 1 × 1 content.
    EXPECT_EQ(picture.Width(), 1) << name;
  }
}

TEST(DecodeJPEG, TruncatedImageStillDecodesLikeThePlatform) {
  // libjpeg only warns about data that ends early and fills the rest; that is no error.
  auto data = Logo().data;
  // Two thirds of the logo's bytes, rounded down, so the scan data ends partway.
  TPicture picture = DecodeJPEG(data.first(data.size() * 2 / 3));
  EXPECT_EQ(picture.Width(), 448);
  EXPECT_EQ(picture.Height(), 263);
}

TEST(DecodeJPEG, HugeDimensionsAreRefusedBeforeDecoding) {
  std::vector<std::uint8_t> data(Logo().data.begin(), Logo().data.end());
  // Baseline frame header: FF C0, length (2), precision (1), height (2), width (2).
  size_t sof = 0;
  while (sof + 8 < data.size() && !(data[sof] == 0xFF && data[sof + 1] == 0xC0)) ++sof;
  ASSERT_LT(sof + 8, data.size());
  // Each dimension is stored high byte first: 0xFD, 0xE8 is 0xFDE8, which is 65000.
  data[sof + 5] = 0xFD;  // height 65000
  data[sof + 6] = 0xE8;
  data[sof + 7] = 0xFD;  // width 65000
  data[sof + 8] = 0xE8;
  try {
    DecodeJPEG(data);
    FAIL() << "no exception";
  } catch (const EJPEG& e) {
    EXPECT_NE(e.Message().find("65000 x 65000"), std::string::npos) << e.Message();
  }
}

TEST(TPicture, AssignChecksThePixelCount) {
  TPicture picture;
  EXPECT_TRUE(picture.Empty());
  // A 2 × 2 picture needs 2 × 2 × 3 = 12 bytes, so 11 is refused.
  EXPECT_THROW(picture.Assign(2, 2, std::vector<std::uint8_t>(11)), std::invalid_argument);
  picture.Assign(2, 2, std::vector<std::uint8_t>(12));
  EXPECT_FALSE(picture.Empty());
}

}  // namespace
}  // namespace vt
