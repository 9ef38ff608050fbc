#pragma once

#include "platform/Export.h"

#include <QString>

// The progress window as the engines and transfer back ends see it: one small
// window per running batch (title with "index/total", item line, speed line, one
// bar, Stop; Close once ended). Worker threads hold it through this interface only; the
// implementation they are handed never blocks them (see ProgressProxy).
class VELMORA_CORE_EXPORT CTvnComnProgressDlg {
public:
    CTvnComnProgressDlg() = default;
    CTvnComnProgressDlg(const CTvnComnProgressDlg&) = default;
    CTvnComnProgressDlg& operator=(const CTvnComnProgressDlg&) = default;
    virtual ~CTvnComnProgressDlg() = default;

    virtual bool create() = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void setText(const QString& text) = 0;
    virtual void setSpeed(const QString& speed) = 0;
    virtual void setRatio(const QString& ratio) = 0;
    virtual void setMaxOfAmount(int amount) = 0;
    virtual void setMaxOfSingle(int maximum) = 0;
    virtual void setPosOfSingle(int position) = 0;
    virtual void setPosOfAmount(int index) = 0;
    virtual void startIndefiniteProgress() = 0;
    virtual void stopIndefiniteProgress() = 0;
    virtual void show(bool cancelable) = 0;
    virtual void hide() = 0;
    virtual void setFocus() = 0;
    virtual void enableCancel(bool enable) = 0;
    // What the window shows has ended (the end is on its item line): its Stop
    // becomes Close, which only hides it; the next show() brings Stop back.
    virtual void setEnded() = 0;
    virtual bool isVisible() = 0;
    virtual bool isWindow() = 0;
};

// The sync manager's progress window: the same operations.
class VELMORA_CORE_EXPORT CTvnSyncProgressDlg : public CTvnComnProgressDlg {
};
