#pragma once

#include <cstddef>

// What Kestrow and Quillet agree on. Header only: Quillet links nothing of Kestrow's.
namespace askpass {

// The environment variables that name Quillet's two channels: a decimal descriptor number, or the absolute
// path of a FIFO (the form an ssh child needs, since ssh closes inherited descriptors above 2).
inline constexpr char kDescriptorReadVariable[] = "DESCRYPTOR_READ";   // the answer comes from here
inline constexpr char kDescriptorWriteVariable[] = "DESCRYPTOR_WRITE"; // the prompt goes here

// The descriptor numbers Kestrow puts its pipes on in the ssh child.
inline constexpr int kPromptDescriptor = 6;
inline constexpr int kAnswerDescriptor = 7;

// Quillet reads the answer in one read of at most this many bytes; a longer answer is cut.
inline constexpr std::size_t kAnswerLimit = 1024;

} // namespace askpass
