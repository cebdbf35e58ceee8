/*
 * Implements the blinking label. The colour setters and the blink start and stop pairs share one
 * timer, which runs through StartBlinkTimer and StopTimer. Each tick flips m_nPhase between 0 and
 * 1 and asks the view to repaint, and CtlColor then picks the text and background for the current
 * phase, turning default and system-index colours into red-green-blue. The timer can only run
 * between OnCreate and OnDestroy, so a blink requested before OnCreate starts when OnCreate calls
 * StartBlinkTimer.
 */
#include "frontends/common/CBlinkingLabel.h"

#include <chrono>

namespace {

bool isDefault(BlinkColor colour)
{
    // Top byte 0xFF marks the default colour: kColorDefault 0xFF000000 shifted right by 24 gives
    // 0xFF.
    return (colour >> 24) == 0xFF;
}

// A system colour index gives that colour; anything else its low 24 bits.
std::uint32_t resolve(BlinkColor colour, const CBlinkingLabel::SystemColors& system)
{
    if ((colour >> 24) == 0x80) {
        // A system colour index such as SystemColorValue(15) = 0x8000000F asks system(15), and
        // that answer is masked to 24 bits too.
        return system(static_cast<int>(colour & 0xFFFFFF)) & 0xFFFFFF;
    }
    return colour & 0xFFFFFF;
}

} // namespace

void CBlinkingLabel::OnCreate(vemo::ui::Timers& timers)
{
    m_pTimers = &timers;
    // Starts the timer only if a blink was requested before creation; otherwise nothing runs yet.
    StartBlinkTimer();
}

void CBlinkingLabel::OnDestroy()
{
    // Dropping the subscription ends the ticks before m_pTimers is cleared, so no tick can call
    // Repaint afterwards.
    m_timer.reset();
    m_nTimerId = 0;
    m_nPhase = 0;
    m_pTimers = nullptr;
}

void CBlinkingLabel::SetTextColor(BlinkColor colour)
{
    m_crText = colour;
    // Repaint does nothing before creation, so a colour set earlier simply shows at the first
    // paint.
    Repaint();
}

void CBlinkingLabel::SetBkColor(BlinkColor colour)
{
    m_crBk = colour;
    Repaint();
}

void CBlinkingLabel::StartBlink(BlinkColor (&colours)[2], bool& blinking, BlinkColor first, BlinkColor second,
    unsigned intervalMs)
{
    colours[0] = first;
    colours[1] = second;
    m_nInterval = intervalMs;
    blinking = true;
    // Stopping first makes a running timer restart at the new interval and resets the phase to 0,
    // so the new blink begins on `first`.
    StopTimer();
    StartBlinkTimer();
}

void CBlinkingLabel::StopBlink(bool& blinking, bool otherBlinking)
{
    blinking = false;
    // While the other part still blinks, the shared timer keeps running; the stopped part shows
    // its still colour at the next tick's repaint, because CtlColor reads its flag.
    if (m_nTimerId != 0 && !otherBlinking) {
        StopTimer();
        Repaint();
    }
}

void CBlinkingLabel::StartTextBlink(BlinkColor first, BlinkColor second, unsigned intervalMs)
{
    StartBlink(m_crBlinkText, m_bBlinkText, first, second, intervalMs);
}

void CBlinkingLabel::StartBkBlink(BlinkColor first, BlinkColor second, unsigned intervalMs)
{
    StartBlink(m_crBlinkBk, m_bBlinkBk, first, second, intervalMs);
}

void CBlinkingLabel::StopTextBlink()
{
    StopBlink(m_bBlinkText, m_bBlinkBk);
}

void CBlinkingLabel::StopBkBlink()
{
    StopBlink(m_bBlinkBk, m_bBlinkText);
}

unsigned CBlinkingLabel::StartBlinkTimer()
{
    // A timer id of 0 means no timer. A second call while one runs returns the same id and starts
    // nothing.
    if (m_nTimerId == 0 && m_pTimers != nullptr && (m_bBlinkText || m_bBlinkBk)) {
        m_timer = m_pTimers->start(std::chrono::milliseconds(m_nInterval), [this] { OnTimer(kBlinkTimerId); });
        m_nTimerId = kBlinkTimerId;
    }
    return m_nTimerId;
}

bool CBlinkingLabel::OnTimer(unsigned id)
{
    // Refuses ticks for another id, and ticks that arrive after StopTimer has cleared m_nTimerId.
    if (id != kBlinkTimerId || m_nTimerId != kBlinkTimerId) {
        return false;
    }
    if (m_bBlinkText || m_bBlinkBk) {
        // The phase alternates 0, 1, 0, and so on, indexing the two-element colour pairs.
        m_nPhase ^= 1;
        Repaint();
    }
    return true;
}

std::optional<LabelPaint> CBlinkingLabel::CtlColor(int type, const SystemColors& system) const
{
    // While a part blinks, phase 0 picks `first` and phase 1 picks `second`; otherwise its still
    // colour is used.
    const BlinkColor text = m_bBlinkText ? m_crBlinkText[m_nPhase] : m_crText;
    const BlinkColor background = m_bBlinkBk ? m_crBlinkBk[m_nPhase] : m_crBk;
    LabelPaint paint;
    if (isDefault(text)) {
        if (isDefault(background)) {
            return std::nullopt; // drawn like a plain static text
        }
        // Default text on a set background: button requests get the button text colour, and every
        // other type gets the window text colour.
        paint.text = system(type == kCtlColorButton ? kSysColorButtonText : kSysColorWindowText) & 0xFFFFFF;
        paint.background = resolve(background, system);
        return paint;
    }
    paint.text = resolve(text, system);
    if (!isDefault(background)) {
        paint.background = resolve(background, system);
        return paint;
    }
    // Set text on a default background: the background follows the request type, so a static
    // request gets the button face colour.
    switch (type) {
    case kCtlColorMsgBox:
    case kCtlColorButton:
    case kCtlColorDialog:
    case kCtlColorStatic: paint.background = system(kSysColorButtonFace) & 0xFFFFFF; break;
    case kCtlColorEdit:
    case kCtlColorListBox: paint.background = system(kSysColorWindow) & 0xFFFFFF; break;
    default: return std::nullopt; // scroll bars and unknown types: the default drawing
    }
    return paint;
}

void CBlinkingLabel::Repaint()
{
    // Skipped while not created, so no repaint is asked for before OnCreate or after OnDestroy.
    if (m_pTimers != nullptr && m_repaint) {
        m_repaint();
    }
}

void CBlinkingLabel::StopTimer()
{
    m_timer.reset();
    m_nTimerId = 0;
    m_nPhase = 0;
}
