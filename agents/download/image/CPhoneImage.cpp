/*
 * Keeps the state all images share: the format object taken at construction and a header selector
 * built on first request and kept for the image's life.
 */
#include "agents/download/image/CPhoneImage.h"

#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CIntelHexFormat.h"

CPhoneImage::CPhoneImage(std::unique_ptr<CIntelHexFormat> format)
    : format_(std::move(format))
{
}

CPhoneImage::~CPhoneImage() = default;

CImageHeaderSelector& CPhoneImage::GetHeaderSelector()
{
    if (!selector_) {
        selector_ = std::make_unique<CImageHeaderSelector>(*this);
    }
    return *selector_;
}
