// CBlinkingLabel: a static text whose text and background colours can be
// set and which can alternate its text colour, its background colour or
// both between two colours on a timer of its own. It owns no window: it
// keeps its colours and phase, answers the colour request of its view
// (CtlColor, as the parent's reflected request) and asks its view to
// repaint. While "created" (OnCreate until OnDestroy) its blink timer runs
// on the Timers it was created with. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "ui/timers.h"

// A colour value: top byte 0xFF the default (the system's colour for the
// control type), top byte 0x80 a system colour by its index in the low 24
// bits, anything else red-green-blue in the low 24 bits (red lowest).
using BlinkColor = std::uint32_t;
inline constexpr BlinkColor kColorDefault = 0xFF000000;
constexpr BlinkColor SystemColorValue(int index)
{
    return 0x80000000u | (static_cast<std::uint32_t>(index) & 0xFFFFFFu);
}
constexpr BlinkColor RgbColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return red | (green << 8) | (static_cast<std::uint32_t>(blue) << 16);
}

// The system colour indices the label resolves defaults to.
inline constexpr int kSysColorWindow = 5;
inline constexpr int kSysColorWindowText = 8;
inline constexpr int kSysColorButtonFace = 15;
inline constexpr int kSysColorButtonText = 18;

// The control types of a colour request.
inline constexpr int kCtlColorMsgBox = 0;
inline constexpr int kCtlColorEdit = 1;
inline constexpr int kCtlColorListBox = 2;
inline constexpr int kCtlColorButton = 3;
inline constexpr int kCtlColorDialog = 4;
inline constexpr int kCtlColorScrollBar = 5;
inline constexpr int kCtlColorStatic = 6;

// What a colour request answers when the label paints itself: text and
// background as red-green-blue, the background mode transparent and a solid
// brush of the background.
struct LabelPaint {
    std::uint32_t text = 0;
    std::uint32_t background = 0;
    friend bool operator==(const LabelPaint&, const LabelPaint&) = default;
};

class CBlinkingLabel {
public:
    // The system colour of an index, red-green-blue (the view's palette).
    using SystemColors = std::function<std::uint32_t(int index)>;
    static constexpr unsigned kBlinkTimerId = 1;

    CBlinkingLabel() = default;
    ~CBlinkingLabel() { OnDestroy(); }
    CBlinkingLabel(const CBlinkingLabel&) = delete;
    CBlinkingLabel& operator=(const CBlinkingLabel&) = delete;

    // The window exists from here until OnDestroy: blinking may start.
    void OnCreate(vemo::ui::Timers& timers);
    // Stops the timer and clears its identifier and the phase.
    void OnDestroy();
    bool IsCreated() const { return m_pTimers != nullptr; }

    void SetTextColor(BlinkColor colour);
    void SetBkColor(BlinkColor colour);
    void StartTextBlink(BlinkColor first, BlinkColor second, unsigned intervalMs);
    void StopTextBlink();
    void StartBkBlink(BlinkColor first, BlinkColor second, unsigned intervalMs);
    void StopBkBlink();
    // Starts timer 1 when none runs and a blink flag is set; the timer id.
    unsigned StartBlinkTimer();
    // A timer tick; false for a timer that is not the label's.
    bool OnTimer(unsigned id);

    // The reflected colour request for control type `type`: nothing for
    // the default drawing, else the colours to paint with.
    std::optional<LabelPaint> CtlColor(int type, const SystemColors& system) const;

    // Called whenever the label must be painted again (the view's repaint).
    void SetRepaint(std::function<void()> repaint) { m_repaint = std::move(repaint); }

    unsigned GetTimerId() const { return m_nTimerId; }
    int GetPhase() const { return m_nPhase; }
    unsigned GetInterval() const { return m_nInterval; }

private:
    void Repaint();
    void StopTimer();
    // One part (text or background) blinks between `first` and `second`;
    // the timer starts again at the new interval.
    void StartBlink(BlinkColor (&colours)[2], bool& blinking, BlinkColor first, BlinkColor second, unsigned intervalMs);
    // One part stops blinking; the timer stops, and the label is painted
    // in its still colours, once the other part does not blink either.
    void StopBlink(bool& blinking, bool otherBlinking);

    unsigned m_nTimerId = 0;
    int m_nPhase = 0;
    unsigned m_nInterval = 1000;
    bool m_bBlinkText = false;
    bool m_bBlinkBk = false;
    BlinkColor m_crText = kColorDefault;
    BlinkColor m_crBlinkText[2] = {kColorDefault, kColorDefault};
    BlinkColor m_crBk = kColorDefault;
    BlinkColor m_crBlinkBk[2] = {kColorDefault, kColorDefault};
    vemo::ui::Timers* m_pTimers = nullptr; // while created
    vemo::ui::Subscription m_timer;
    std::function<void()> m_repaint;
};
