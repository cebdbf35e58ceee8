/*
 * Computes SHA-1 or MD5 through OpenSSL's EVP interface and keeps the EVP context in a private
 * Context, so the header needs no OpenSSL types. The constructor creates and initialises the
 * context, update and updateRepeated feed bytes into it, and finish writes the digest once. The
 * static sha1 and md5 helpers run that whole sequence on one buffer.
 */
#include "agents/download/image/message_digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace vemo::image {

// Frees the handle when destroyed, including when the constructor throws after EVP_MD_CTX_new.
struct MessageDigest::Context {
    EVP_MD_CTX* handle = nullptr;
    ~Context() { EVP_MD_CTX_free(handle); }
};

MessageDigest::MessageDigest(Algorithm algorithm)
    : context_(std::make_unique<Context>())
    , algorithm_(algorithm)
{
    context_->handle = EVP_MD_CTX_new();
    if (context_->handle == nullptr) {
        throw std::bad_alloc();
    }
    // Any value other than Sha1 selects MD5.
    const EVP_MD* type = algorithm == Algorithm::Sha1 ? EVP_sha1() : EVP_md5();
    if (EVP_DigestInit_ex(context_->handle, type, nullptr) != 1) {
        throw std::runtime_error("digest initialisation failed");
    }
}

MessageDigest::~MessageDigest() = default;

void MessageDigest::update(const void* data, std::size_t length)
{
    // A zero length is skipped, so data may be null in that case.
    if (length != 0) {
        EVP_DigestUpdate(context_->handle, data, length);
    }
}

void MessageDigest::updateRepeated(std::uint8_t value, std::size_t count)
{
    // Feeds at most 4096 bytes per call; for example, a count of 10000 goes in as 4096, 4096 and
    // 1808.
    std::uint8_t block[4096];
    std::memset(block, value, sizeof block);
    while (count != 0) {
        const std::size_t step = count < sizeof block ? count : sizeof block;
        EVP_DigestUpdate(context_->handle, block, step);
        count -= step;
    }
}

std::size_t MessageDigest::size() const
{
    return algorithm_ == Algorithm::Sha1 ? 20 : 16;
}

void MessageDigest::finish(std::uint8_t* out)
{
    // The written length is not checked, so out must hold size() bytes.
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->handle, out, &length);
}

namespace {

template <std::size_t Size>
std::array<std::uint8_t, Size> digestOf(MessageDigest::Algorithm algorithm, const void* data, std::size_t length)
{
    std::array<std::uint8_t, Size> out{};
    MessageDigest digest(algorithm);
    digest.update(data, length);
    digest.finish(out.data());
    return out;
}

} // namespace

std::array<std::uint8_t, 20> MessageDigest::sha1(const void* data, std::size_t length)
{
    return digestOf<20>(Algorithm::Sha1, data, length);
}

std::array<std::uint8_t, 16> MessageDigest::md5(const void* data, std::size_t length)
{
    return digestOf<16>(Algorithm::Md5, data, length);
}

} // namespace vemo::image
