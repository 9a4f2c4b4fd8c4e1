/*
 * Hashes a memory block in one update or a file in 64 KiB pieces, each call on its own nettle
 * context, and hands the finished context to one helper for the text.
 */
#include "util/sha256.h"

#include <cstdio>

#include <nettle/sha2.h>

#include "util/util.h"

/* The digest of ctx as hexadecimal digits. */
static std::string Sha256_digest_hex(struct sha256_ctx *ctx)
{
    uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(ctx, SHA256_DIGEST_SIZE, d);
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * SHA256_DIGEST_SIZE, '0');
    for (size_t k = 0; k < SHA256_DIGEST_SIZE; k++) {
        // High four bits first: byte 0xA7 gives 'a' (10), then '7'.
        hex[2 * k] = digits[d[k] >> 4];
        hex[2 * k + 1] = digits[d[k] & 15];
    }
    return hex;
}

std::string Sha256_hex(const void *data, size_t n)
{
    REQUIRE(data != nullptr || n == 0);
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    // With n 0 a null data never reaches nettle.
    if (n > 0) sha256_update(&ctx, n, static_cast<const uint8_t *>(data));
    return Sha256_digest_hex(&ctx);
}

int Sha256_file_hex(const char *path, std::string *hex)
{
    REQUIRE(path != nullptr);
    REQUIRE(hex != nullptr);
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) return FALSE;
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) sha256_update(&ctx, n, buf);
    // fread returns 0 at the end and on an error alike; ferror tells them apart, and must be asked
    // before fclose.
    int bad = ferror(fp);
    fclose(fp);
    if (bad) return FALSE;
    *hex = Sha256_digest_hex(&ctx);
    return TRUE;
}
