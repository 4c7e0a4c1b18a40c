#pragma once
// The JPEG library's errors, ended by a jump back to the call that set
// them up (setjmp on jump); its warnings are not printed. No object with a
// destructor may live between the setjmp and the library's calls.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace fw {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] inline void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

inline void JpegQuiet(j_common_ptr, int) {}

// errors set up as above, for a compress or decompress struct's err.
inline jpeg_error_mgr* QuietJumpingErrors(JpegErrors& errors)
{
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = JpegErrorExit;
    manager->emit_message = JpegQuiet;
    return manager;
}

} // namespace fw
