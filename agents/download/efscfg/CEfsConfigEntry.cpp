/*
 * Copies the entry's attribute mask, buffering option and cleanup option out through three
 * caller-supplied pointers.
 */
#include "agents/download/efscfg/CEfsConfigEntry.h"

bool CEfsConfigEntry::GetAttributes(WORD* mask, BYTE* buffering, BYTE* cleanup) const
{
    if (mask == nullptr || buffering == nullptr || cleanup == nullptr) {
        return false;
    }
    *mask = attribute_mask;
    *buffering = buffering_option;
    *cleanup = cleanup_option;
    return true;
}
