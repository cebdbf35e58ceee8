/*
 * Refuses every clear and write by throwing a write failure with the code the derived image chose.
 */
#include "agents/download/image/CMappedFileImage.h"

#include "agents/download/image/PhoneImageException.h"

void CMappedFileImage::Clear()
{
    throw PhoneImageException::WriteFailure(0, 0, clearCode_, PhoneImageException::kWrite);
}

void CMappedFileImage::Write(DWORD address, const void*, DWORD length, int)
{
    // The exception carries the refused address and length.
    throw PhoneImageException::WriteFailure(address, length, writeCode_, PhoneImageException::kWrite);
}
