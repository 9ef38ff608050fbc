#include "programs/SecondaryScenes.h"

#include "app/dialogs/DlgAbout.h"
#include "app/dialogs/DlgAddDiskSize.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgUsedDiskSpace.h"
#include "app/dialogs/PlansListCtrl.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

constexpr quint64 GiB = quint64(1) << 30;

CTvnNode& sampleDisk()
{
    static CTvnNode node(1, 9, QStringLiteral("https://disk.example.com"), QString(), QStringLiteral("ann@example.com"),
                         QStringLiteral("secret1"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                         QStringLiteral("My Cloud Disk"), 0, 4, 48, 48, 50 * GiB, 31 * GiB, 27 * GiB, 2 * GiB);
    return node;
}

const CTvnPlanProvider& samplePlans()
{
    static const CTvnPlanProvider* plans = [] {
        auto* p = new CTvnPlanProvider;
        const struct {
            const char* code;
            quint64 size;
            quint32 price;
        } rows[] = {{"FREE10", 10, 0}, {"STD50", 50, 300}, {"PRO100", 100, 500}, {"PRO500", 500, 1500}};
        for (const auto& r : rows)
            p->AddPlan(std::make_unique<CTvnPlan>(QString::fromLatin1(r.code), QString::fromLatin1(r.code), r.size * GiB,
                                                 r.price, QStringLiteral("JPY")));
        return p;
    }();
    return *plans;
}

std::unique_ptr<QWidget> about()
{
    auto dialog = std::make_unique<CDlgAbout>();
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> account(int mode)
{
    auto dialog = std::make_unique<CDlgChangeAccOrPass>(&sampleDisk(), nullptr, mode);
    dialog->Input(0)->setText(QStringLiteral("secret1"));
    if (mode == CDlgChangeAccOrPass::MODE_ACCOUNT_NAME)
        dialog->Input(1)->setText(QStringLiteral("ann.new@example.com"));
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> diskSize(bool confirming)
{
    auto dialog = std::make_unique<CDlgAddDiskSize>(&samplePlans(), sampleDisk().GetLogin(), 50 * GiB);
    dialog->NewList()->item(0)->setSelected(true);
    if (confirming)
        dialog->accept();
    dialog->show();
    return dialog;
}

std::unique_ptr<QWidget> usedSpace()
{
    auto frame = std::make_unique<QWidget>();
    frame->setWindowTitle(QStringLiteral("Capacity bar"));
    auto* layout = new QVBoxLayout(frame.get());
    for (const auto& [used, total] : {std::pair<quint64, quint64>{31 * GiB, 50 * GiB}, {0, 0}, {52 * GiB, 50 * GiB}}) {
        auto* bar = new CDlgUsedDiskSpace(frame.get());
        bar->SetDiskSpace(used, total);
        layout->addWidget(bar);
    }
    frame->show();
    return frame;
}

} // namespace

const std::vector<SecondaryScene>& SecondaryScenes()
{
    static const std::vector<SecondaryScene> scenes = {
        {QStringLiteral("about.png"), [] { return about(); }},
        {QStringLiteral("account-change-password.png"), [] { return account(CDlgChangeAccOrPass::MODE_PASSWORD); }},
        {QStringLiteral("account-change-name.png"), [] { return account(CDlgChangeAccOrPass::MODE_ACCOUNT_NAME); }},
        {QStringLiteral("account-confirm-password.png"), [] { return account(CDlgChangeAccOrPass::MODE_CONFIRM); }},
        {QStringLiteral("disk-size-choose.png"), [] { return diskSize(false); }},
        {QStringLiteral("disk-size-confirm.png"), [] { return diskSize(true); }},
        {QStringLiteral("used-space-bar.png"), [] { return usedSpace(); }},
    };
    return scenes;
}
