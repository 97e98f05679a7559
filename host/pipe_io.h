// Pipes on either side: what libsndfile can stream, and the unlinked
// temporaries that stand in for a pipe where it must seek.
#pragma once

#include "host/descriptor.h"

#include <cstddef>
#include <string>

// An unlinked file for data that must be seekable: in $TMPDIR, else /tmp.
// `shown` names the file the message is about.
Descriptor anonymousFile(const std::string& shown);

// Where anonymous files go, for messages: "$TMPDIR (/tmp)".
std::string spoolPlace();

// Writes all of `left` bytes; false with errno on failure.
bool writeAll(int fd, const char* p, std::size_t left);

// Copies `from` to its end into `to`; on failure, which side failed, with errno.
enum class Copied { All, ReadFailed, WriteFailed };
Copied copyAll(int from, int to);

// Refuses a directory named as an input.
void refuseFolderInput(const std::string& path);

// A descriptor for libsndfile to read `path` ("-": the standard input)
// from; `streamed` tells a pipe read as it arrives. A pipe whose header
// libsndfile reads without seeking (WAV, AIFF, AU, Ogg) is read as it
// arrives; any other is first copied into an anonymous file.
Descriptor openInput(const std::string& path, const std::string& shown, bool& streamed);
