/* Sha256: the SHA-256 digests the program keeps of its inputs and of its checkpoint file, as 64
 * lower-case hexadecimal digits (nettle's sha256). */
#ifndef KORVEL_UTIL_SHA256_H
#define KORVEL_UTIL_SHA256_H

#include <cstddef>
#include <string>

/* The digest of n bytes at data (data may be null when n is 0). */
std::string Sha256_hex(const void *data, size_t n);
/* The digest of the file at path into *hex; FALSE, *hex unchanged, when it cannot be read. */
int Sha256_file_hex(const char *path, std::string *hex);

#endif
