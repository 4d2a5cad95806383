/*
 * Turns a container number into a codec call. The entries of image_containers.def become table
 * rows in their listed order, so the numbers must follow that order, and the two functions behind
 * codecs() only index the table and forward.
 */
#include "services/image_codecs.h"

#include <iterator>

namespace oka::image_codecs {

namespace {

using Decoder = int32_t (*)(std::span<const uint8_t>);
using Encoder = std::optional<std::vector<uint8_t>> (*)(int32_t);

struct Codec {
    Decoder decode;
    Encoder encode;
};

// By container number.
constexpr Codec kCodecs[] = {
#define OKA_CONTAINER(Name) {Name::decode, Name::encode},
#include "datatypes/image_containers.def"
};

// image! checks the container numbers it hands on.
int32_t decode(std::span<const uint8_t> bytes, int container) { return kCodecs[container].decode(bytes); }
// Gives nothing when the container's encoder fails.
std::optional<std::vector<uint8_t>> encode(int32_t pixels, int container) { return kCodecs[container].encode(pixels); }

constexpr image::Codecs kImageCodecs{decode, encode};

}  // namespace

const image::Codecs& codecs() { return kImageCodecs; }

}  // namespace oka::image_codecs
