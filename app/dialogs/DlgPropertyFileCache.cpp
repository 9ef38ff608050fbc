/*
 * Shows the node's cache settings as two check boxes and a size in MB, and hands edits back
 * through the owner dialog. StartLoad reads the settings straight from the node, with no
 * background loader, into both the m_loaded fields and the controls. IsModified then compares the
 * controls with those fields, and Apply passes on what the controls show at that moment. The
 * node's limit is in bytes while the input, m_loadedMb and the value given to Apply are in MB, so
 * mind the unit when adding code here.
 */
#include "app/dialogs/DlgPropertyFileCache.h"

#include "app/dialogs/DlgNodeProperty.h"
#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnNode.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

CDlgPropertyFileCache::CDlgPropertyFileCache(CDlgNodeProperty* owner) : CDlgPropertyChildlen(owner), m_node(owner)
{
    const QString name = ExplorerText::Format(1057);
    m_useCheck = new QCheckBox(ExplorerText::Format(1069, {name}), this);
    m_limitCheck = new QCheckBox(ExplorerText::Format(1070, {name}), this);
    m_limitLabel = MakeRowLabel(ExplorerText::Format(1071, {name}));
    m_limitInput = new QLineEdit(this);
    // The user can type at most 12 digits, which fits the quint64 that shownLimit parses; an empty
    // box is accepted as well.
    m_limitInput->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), m_limitInput));
    m_limitInput->setFixedWidth(60);
    m_limitInput->installEventFilter(this);
    m_limitLabel->setBuddy(m_limitInput);
    m_limitUnit = new QLabel(ExplorerText::Format(15114), this);
    auto* note = new QLabel(ExplorerText::Format(1081), this);
    note->setWordWrap(true);
    m_option = new QPushButton(ExplorerText::Format(1091), this);
    // The clicked signal comes from user clicks and not from setChecked, so StartLoad does not
    // trigger these and calls UpdateControls itself.
    connect(m_useCheck, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    connect(m_limitCheck, &QCheckBox::clicked, this, [this] { UpdateControls(); });
    connect(m_option, &QPushButton::clicked, this, &CDlgPropertyFileCache::OnOption);

    auto* limitRow = new QHBoxLayout;
    limitRow->addSpacing(25);
    limitRow->addWidget(m_limitCheck);
    limitRow->addStretch(1);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addSpacing(25);
    sizeRow->addWidget(m_limitLabel);
    sizeRow->addWidget(m_limitInput);
    sizeRow->addWidget(m_limitUnit);
    sizeRow->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_option);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSubTitle(ExplorerText::Format(1051, {name})));
    layout->addWidget(m_useCheck);
    layout->addLayout(limitRow);
    layout->addLayout(sizeRow);
    layout->addWidget(note);
    layout->addStretch(1);
    layout->addLayout(buttonRow);
    // Has to come after the controls are made, since it writes to both check boxes and the input.
    StartLoad();
}

void CDlgPropertyFileCache::StartLoad()
{
    const CTvnNode& node = *m_node->Node();
    m_loadedUse = node.GetEnableFileCache();
    m_loadedLimit = node.GetEnableCacheSizeLimit();
    // Shifting by 20 bits turns bytes into whole MB and rounds down: 5242880 gives 5 and 1572864
    // (1.5 MB) gives 1. The rounded value is also what IsModified compares with, so a limit that
    // is no whole MB does not make the page look edited.
    m_loadedMb = node.GetCacheSizeLimit() >> 20;
    m_useCheck->setChecked(m_loadedUse);
    m_limitCheck->setChecked(m_loadedLimit);
    m_limitInput->setText(QString::number(m_loadedMb));
    UpdateControls();
}

quint64 CDlgPropertyFileCache::shownLimit() const
{
    // Empty text parses to 0, so a cleared input counts as 0 MB.
    return m_limitInput->text().toULongLong();
}

bool CDlgPropertyFileCache::IsModified() const
{
    // The size is compared even while the limit box is unchecked, so a changed number alone makes
    // the page modified.
    return m_useCheck->isChecked() != m_loadedUse || m_limitCheck->isChecked() != m_loadedLimit ||
           shownLimit() != m_loadedMb;
}

bool CDlgPropertyFileCache::Apply()
{
    return m_node->ApplyCacheSettings(m_useCheck->isChecked(), m_limitCheck->isChecked(), shownLimit());
}

bool CDlgPropertyFileCache::ConfirmUncheck()
{
    // A cache that was off at load needs no question, so unchecking a box the user has only just
    // checked passes silently. Otherwise true is returned for Cancel alone.
    if (!m_loadedUse)
        return false;
    return m_node->Ask(1093, CDlgProperty::BUTTONS_OK_CANCEL, CDlgProperty::ICON_QUESTION) == CDlgProperty::ANSWER_CANCEL;
}

void CDlgPropertyFileCache::OnOption()
{
    if (m_node->Ask(1095, CDlgProperty::BUTTONS_YES_NO, CDlgProperty::ICON_QUESTION) != CDlgProperty::ANSWER_NO)
        m_node->ClearFileCache();
}

bool CDlgPropertyFileCache::eventFilter(QObject* watched, QEvent* event)
{
    // The size takes effect for Apply when the input is left.
    if (watched == m_limitInput && event->type() == QEvent::FocusOut)
        UpdateApplyState();
    // The base decides whether the event is consumed; this filter only watches for the focus
    // leaving.
    return CDlgPropertyChildlen::eventFilter(watched, event);
}
