// The JPEG decode on Windows: the Windows Imaging Component, which the platform ships.
#include "loader/Picture.h"

#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "os/status.h"
#include "os/windows/win.h"

#include <shlwapi.h>
#include <wincodec.h>

namespace vt {
namespace {

// Owns one reference to a COM interface.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // Where a creating call stores the new reference.
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM on this thread for the decode (the imaging factory is a COM object). A thread that already
// joined the other apartment model keeps it: the factory works in both.
class ComApartment {
 public:
  ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT hr_;
};

// Raises EJPEG for a failed step unless hr succeeded: the system's text of the code and the code.
void Check(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const std::string text = os::SystemErrorText(static_cast<int>(hr));
  throw EJPEG(std::string(step) + ": " + (text.empty() ? std::string(code) : text + " (" + code + ")"));
}

// Raises EJPEG for a picture beyond the common limit.
void CheckSize(std::uint64_t width, std::uint64_t height) {
  if (width * height <= kMaximoPixels) return;
  char message[64];
  std::snprintf(message, sizeof message, kJpegTooLarge, static_cast<unsigned>(width), static_cast<unsigned>(height));
  throw EJPEG(std::string(message));
}

// Checks the frame size the data's header declares before the platform's decoder sees it: Wine's
// decoder decodes the whole picture as it opens it, and a few bytes can claim 65500 squared.
// Data without a frame header before its scan is left to the decoder to refuse.
void CheckDeclaredSize(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return;
  std::size_t i = 2;
  while (i + 4 <= data.size() && data[i] == 0xFF) {
    const std::uint8_t marker = data[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      i += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // the scan (or the end) comes first
    const std::size_t length = (static_cast<std::size_t>(data[i + 2]) << 8) | data[i + 3];
    // SOF0 to SOF15, but for the table markers DHT, JPG and DAC among them.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 7 && i + 9 <= data.size()) {
      CheckSize((static_cast<std::uint64_t>(data[i + 7]) << 8) | data[i + 8],
                (static_cast<std::uint64_t>(data[i + 5]) << 8) | data[i + 6]);
      return;
    }
    i += 2 + length;
  }
}

}  // namespace

TPicture DecodeJPEG(std::span<const std::uint8_t> data) {
  if (data.size() > std::numeric_limits<UINT>::max()) throw EJPEG(std::string("Not a JPEG image"));
  CheckDeclaredSize(data);
  // Data cut short still shows, the missing part grey, as with libjpeg's own reader, which ends
  // such data with an end marker; Wine's decoder refuses it without one.
  std::vector<std::uint8_t> ended;
  const bool starts = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8;
  if (starts && (data[data.size() - 2] != 0xFF || data.back() != 0xD9)) {
    ended.reserve(data.size() + 2);
    ended.assign(data.begin(), data.end());
    ended.push_back(0xFF);
    ended.push_back(0xD9);
    data = ended;
  }
  const ComApartment com;
  ComRef<IWICImagingFactory> factory;
  Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                           reinterpret_cast<void**>(factory.Out())),
        "Imaging component unavailable");
  ComRef<IStream> stream;
  // The stream holds its own copy of the bytes.
  *stream.Out() = ::SHCreateMemStream(data.data(), static_cast<UINT>(data.size()));
  if (stream.Get() == nullptr) throw std::bad_alloc();
  ComRef<IWICBitmapDecoder> decoder;
  Check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out()),
        "Not a JPEG image");
  // The factory picks a decoder by the data: only its JPEG decoder counts here.
  GUID format{};
  Check(decoder->GetContainerFormat(&format), "Not a JPEG image");
  if (format != GUID_ContainerFormatJpeg) throw EJPEG(std::string("Not a JPEG image"));
  ComRef<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, frame.Out()), "JPEG frame unreadable");
  UINT width = 0;
  UINT height = 0;
  Check(frame->GetSize(&width, &height), "JPEG frame unreadable");
  CheckSize(width, height);
  ComRef<IWICFormatConverter> converter;
  Check(factory->CreateFormatConverter(converter.Out()), "Imaging component unavailable");
  Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom),
        "Unsupported JPEG colour format");
  const UINT stride = width * 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  Check(converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()), "JPEG data corrupt");
  TPicture picture;
  picture.Assign(static_cast<int>(width), static_cast<int>(height), std::move(pixels));
  return picture;
}

}  // namespace vt
