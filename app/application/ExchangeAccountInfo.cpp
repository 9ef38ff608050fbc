/*
 * Takes an account's credentials out of a named shared block and turns the account's devices into
 * nodes of the program's list. GetExchangeAccountInfo() copies the two strings out and then zeroes
 * and removes the block, so a block serves one successful read. ImportHandedOverAccounts() asks
 * the account server with such credentials; a listed device that is already registered can only
 * get a new password, while a new one goes through addDevice(), which gives it a full base address
 * and a free title. HandOverFailureText() words a local failure met by the request.
 */
#include "app/application/ExchangeAccountInfo.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/Network.h"
#include "core/foundation/TorvaneApi.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/SharedMemory.h"
#include "platform/WaitedWork.h"

#include <QByteArray>

#include <cstring>
#include <optional>
#include <vector>

namespace {

// A NUL-terminated UTF-16 field of at most 260 characters.
QString readField(const QByteArray& record, std::size_t offset)
{
    const auto* units = reinterpret_cast<const char16_t*>(record.constData() + offset);
    // 520 bytes make 260 code units. The scan stops there even without a NUL, so an unterminated
    // address never runs on into the password. The caller must have checked that the record holds
    // the whole field.
    const std::size_t count = CExchangeAccountInfo::FieldBytes / 2;
    std::size_t length = 0;
    while (length < count && units[length] != 0)
        ++length;
    return QString::fromUtf16(units, qsizetype(length));
}

// Works only on an array that shares its bytes with no other: data() on a shared QByteArray
// detaches, and the zeroes would then go into a fresh copy.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, std::size_t(bytes.size()));
}

// The arguments are positional and many share a type, so their order must follow the CTvnNode
// constructor. Only the address and title differ from the source node.
std::shared_ptr<CTvnNode> copyWith(const CTvnNode& node, const QString& baseAddress, const QString& title)
{
    return std::make_shared<CTvnNode>(node.GetNodeType(), node.GetDeviceType(), baseAddress, node.GetNodeName(),
                                      node.GetLogin(), node.GetPassword(), node.GetRootDir(), node.GetSyncRootDir(),
                                      title, node.GetSortStyle(), node.GetViewStyle(), node.GetThumbWidth(),
                                      node.GetThumbHeight(), node.GetStorageSizeMax(), node.GetStorageSizeUsed(),
                                      node.GetStorageSizeReal(), node.GetStorageSizeTrash());
}

// Tries the record's own title first, then numbered ones: with "Home" and "Home (2)" taken, the
// third try adds "Home (3)". The number is put after the original title each time, so suffixes do
// not pile up.
void addDevice(CTvnNodeList& nodes, const CTvnNode& record)
{
    const QString baseAddress = HandOverBaseAddress(record.GetDeviceType(), record.GetBaseAddress());
    const QString ownTitle = record.GetTitle();
    QString title = ownTitle;
    // A taken title is retried with the next number; anything else ends the tries.
    for (int next = 2; next < 10000; ++next) {
        if (nodes.AddNode(copyWith(record, baseAddress, title)))
            return;
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CFenwoldApp::LoadAccountInfoFromShmem(): CTvnNodeList::addNode() failed with arg: \"%1\"")
                        .arg(title));
        // AddNode() only says that it failed. If no node has this title, the title was not the
        // obstacle and another number would not help.
        if (!nodes.LookupNode(title))
            break;
        title = QStringLiteral("%1 (%2)").arg(ownTitle).arg(next);
    }
    CFWLog::Log(CFWLog::ERROR,
                QStringLiteral("CFenwoldApp::LoadAccountInfoFromShmem(): the device \"%1\" was not added.").arg(ownTitle));
}

} // namespace

bool CExchangeAccountInfo::GetExchangeAccountInfo(const QString& name, QString& mailAddress, QString& password)
{
    // Cleared before the first check, so a caller that gets false finds both strings empty.
    mailAddress.clear();
    password.clear();
    if (!platform::SharedMemory::isValidName(name))
        return false;
    platform::SharedMemory block(name);
    const bool opened = block.open(platform::SharedMemory::ReadWrite) || block.open(platform::SharedMemory::ReadOnly);
    // The block must have the full 1564 bytes, although only the first 1040, the two fields, are
    // read.
    if (!opened || block.size() < RecordSize)
        return false;
    QByteArray record = block.read(0, 2 * FieldBytes);
    if (record.size() != qsizetype(2 * FieldBytes))
        return false;
    mailAddress = readField(record, 0);
    password = readField(record, FieldBytes);
    // Safe to zero here because readField() made its own copies of the characters.
    wipe(record);
    // Read once: the password leaves no copy behind, in the block or on disk.
    if (unsigned char* bytes = block.data())
        std::memset(bytes, 0, block.size());
    block.close();
    // A failed removal is only logged: the credentials were already read, so the call still
    // succeeds.
    if (!platform::SharedMemory::remove(name))
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CExchangeAccountInfo::GetExchangeAccountInfo(): the hand-over block "
                                                    "\"%1\" could not be removed")
                                         .arg(name));
    return true;
}

QString HandOverBaseAddress(int deviceType, const QString& address)
{
    const bool disk = deviceType == CTvnNode::TVN_DEVICE_TYPE_DISK;
    if (address.isEmpty()) {
        return disk ? QStringLiteral("https://") + CNetwork::DiskApiHost()
                    : QStringLiteral("http://") + CNetwork::HostWithPort(CNetwork::ServerApiHost(), 8081);
    }
    if (disk)
        return QStringLiteral("https://") + address;
    // Plain HTTP stays only for these devices, which speak nothing else.
    return QStringLiteral("http://") + (address.contains(QLatin1Char(':')) ? address : address + QStringLiteral(":8081"));
}

QString HandOverFailureText(const platform::LocalFailure& local)
{
    const QString words = SetUpFailureInWords(local);
    // Without words for the failure the whole text stays empty, rather than a sentence with a gap
    // in it.
    return words.isEmpty() ? QString() : ExplorerText::Format(TEXT_HAND_OVER_FAILED_HERE, {words});
}

bool ImportHandedOverAccounts(CTvnNodeList& nodes, const QString& mailAddress, const QString& password,
                              platform::LocalFailure* local)
{
    std::vector<std::shared_ptr<CTvnNode>> records;
    // Asked before the program's event loop runs: the window thread's events go on
    // meanwhile, so the display's loss or a signal ends the wait.
    platform::WaitedWork work(QStringLiteral("ImportHandedOverAccounts"));
    const int status = work.run([&] { return CTorvaneApi::GetElAccounts(mailAddress, password, records, local); });
    // Tested before the status, so a wait that was ended is not logged as a refusal by the server.
    if (work.ended())
        return false; // the request ended at the stop and said so
    if (status != 200) {
        CNetwork::LogFailedCall(QStringLiteral("CFenwoldApp::LoadAccountInfoFromShmem(): CTorvaneApi::GetElAccounts() failed!"));
        return false;
    }
    if (records.empty()) {
        CFWLog::Log(CFWLog::WARNING,
                    u"CFenwoldApp::LoadAccountInfoFromShmem(): no accounts found for a given e-mail/password combination!");
        return false;
    }
    for (const std::shared_ptr<CTvnNode>& record : records) {
        const bool disk = record->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
        // An empty title means that the device is not registered yet. For the online disk the
        // lookup is given no node name; for other devices the name is passed too.
        const QString title =
            nodes.LookupTitle(record->GetNodeType(), record->GetDeviceType(),
                              disk ? std::nullopt : std::optional<QString>(record->GetNodeName()), record->GetLogin());
        if (title.isEmpty()) {
            addDevice(nodes, *record);
            continue;
        }
        const QString newPassword = record->GetPassword();
        // A record without a password leaves the stored one as it is.
        if (newPassword.isEmpty())
            continue;
        const std::shared_ptr<CTvnNode> node = nodes.LookupNode(title);
        if (!node) {
            CFWLog::Log(CFWLog::ERROR,
                        QStringLiteral("CFenwoldApp::LoadAccountInfoFromShmem(): CTvnNodeList::lookup() failed with arg: \"%1\"")
                            .arg(title));
            continue;
        }
        if (node->GetPassword() != newPassword)
            node->SetPassword(newPassword);
    }
    // The records were copied into the list: they save nothing of their own.
    for (const std::shared_ptr<CTvnNode>& record : records)
        record->MarkAsDeleted();
    // True means that the server listed devices, not that each was added: one that addDevice()
    // gave up on is only logged.
    return true;
}
