/*
 * Runs a property page's loading job off the GUI thread and keeps the page's dependent controls
 * and the dialog's Apply button in step. The job returns a closure, which is posted through the
 * page's window handle and fills the page on the GUI thread. One loading flag spans the whole
 * trip, from the start of the thread until that closure has run, so the dialog cannot take the
 * page for idle while a result is still under way.
 */
#include "app/dialogs/DlgPropertyChildlen.h"

#include "app/dialogs/DlgProperty.h"
#include "core/foundation/TvnNode.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CDlgPropertyChildlen::CDlgPropertyChildlen(CDlgProperty* owner) : QWidget(owner), m_owner(owner), m_handle(this)
{
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, Qt::white);
    setPalette(look);
    setStyleSheet(QStringLiteral("QLabel[row=\"true\"] { background: rgb(215,238,242); padding: 2px 4px; }"
                                 "QLabel[subtitle=\"true\"] { background: rgb(71,156,223); color: white; padding: 3px; }"));
}

CDlgPropertyChildlen::~CDlgPropertyChildlen()
{
    // A job still running ends at its next step; its result is dropped with the page.
    AbortLoad();
    m_loader.stop();
}

std::shared_ptr<const CTvnNode> CDlgPropertyChildlen::NodeCopy() const
{
    return std::make_shared<const CTvnNode>(m_owner->Node().get());
}

QLabel* CDlgPropertyChildlen::MakeSubTitle(const QString& text)
{
    auto* label = new QLabel(text.trimmed(), this);
    label->setProperty("subtitle", true);
    return label;
}

QLabel* CDlgPropertyChildlen::MakeRowLabel(const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setProperty("row", true);
    return label;
}

bool CDlgPropertyChildlen::StartLoader(Job job)
{
    if (m_loading)
        return false;
    m_loader.stop();
    m_loading = true;
    const platform::WindowHandle handle = m_handle;
    const bool started = m_loader.start([this, handle, job = std::move(job)](const platform::StopToken& stop) {
        Deliver deliver = job(stop);
        // Runs on the GUI thread, and only while the page exists.
        handle.invoke([this, deliver = std::move(deliver)] {
            // Cleared before the other steps because CloseWhenIdle waits for pages that report
            // idle. A dialog already closing would otherwise find this page still busy. An empty
            // closure from a failed or stopped job passes here too.
            m_loading = false;
            if (deliver)
                deliver();
            if (m_owner && m_owner->IsClosing())
                m_owner->CloseWhenIdle();
        });
    });
    // Without a thread no closure arrives to clear the flag, and the page would stay busy for
    // good.
    if (!started)
        m_loading = false;
    return started;
}

void CDlgPropertyChildlen::AbortLoad()
{
    m_loader.requestStop();
}

void CDlgPropertyChildlen::UpdateApplyState()
{
    if (m_owner)
        m_owner->SetApplyEnabled(IsModified());
}

void CDlgPropertyChildlen::UpdateControls()
{
    if (m_useCheck && !m_useCheck->isChecked() && ConfirmUncheck()) {
        // Signals are blocked so that restoring the check does not look like a new choice. The
        // early return leaves the dependent controls as they were.
        const QSignalBlocker quiet(m_useCheck);
        m_useCheck->setChecked(true);
        return;
    }
    const bool use = m_useCheck && m_useCheck->isChecked();
    const bool limit = use && m_limitCheck && m_limitCheck->isChecked();
    if (m_limitCheck)
        m_limitCheck->setEnabled(use);
    if (m_option)
        m_option->setEnabled(use);
    for (QWidget* control : {static_cast<QWidget*>(m_limitLabel), static_cast<QWidget*>(m_limitInput),
                             static_cast<QWidget*>(m_limitUnit)})
        if (control)
            control->setEnabled(limit);
    UpdateApplyState();
}
