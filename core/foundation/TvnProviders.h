#pragma once

#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnRecords.h"
#include "platform/Export.h"

#include <QString>

#include <memory>
#include <vector>

// The list behind every provider: an ordered list that owns its records, with an
// index-based iterator. Filled by one thread and read afterwards; no locking.
template <class Record>
class CTvnProvider {
public:
    CTvnProvider() = default;
    CTvnProvider(const CTvnProvider&) = delete;
    CTvnProvider& operator=(const CTvnProvider&) = delete;
    virtual ~CTvnProvider() = default;

protected:
    void add(std::unique_ptr<Record> record)
    {
        if (record)
            m_records.push_back(std::move(record));
    }
    void removeAt(int index)
    {
        if (inRange(index))
            m_records.erase(m_records.begin() + index);
    }
    Record* at(int index) const { return inRange(index) ? m_records[static_cast<size_t>(index)].get() : nullptr; }
    int count() const { return static_cast<int>(m_records.size()); }
    Record* findFirst()
    {
        m_iterator = 0;
        return findNext();
    }
    Record* findNext()
    {
        Record* record = at(m_iterator);
        if (record)
            ++m_iterator;
        return record;
    }
    void reset()
    {
        m_records.clear();
        m_iterator = 0;
    }

    bool inRange(int index) const { return index >= 0 && static_cast<size_t>(index) < m_records.size(); }

    std::vector<std::unique_ptr<Record>> m_records;
    int m_iterator = 0;
};

class VELMORA_CORE_EXPORT CTvnFileProvider : public CTvnProvider<CTvnFile> {
public:
    void AddFile(std::unique_ptr<CTvnFile> file) { add(std::move(file)); }
    void RemoveFileAt(int index) { removeAt(index); }
    CTvnFile* GetFileAt(int index) const { return at(index); }
    int GetFileCount() const { return count(); }
    CTvnFile* FindFirstFileW() { return findFirst(); }
    CTvnFile* FindNextFileW() { return findNext(); }
    void ResetFileProvider() { reset(); }

    // Takes entries of a trash listing: only an href longer than one character that
    // starts with '/'. A refused record is freed; false then.
    bool AddTrashFile(std::unique_ptr<CTvnFile> file);
    // Index of the first record whose href equals `href` exactly, or with
    // `ignoreCaseOnly` the first that equals it ignoring case but not exactly; -1 when none.
    int FindByHref(const QString& href, bool ignoreCaseOnly) const;
    // Earliest modify time first; records without a modify time keep their order at
    // the end. The record objects stay the same, only their order changes.
    void Sort();
    // Strict order for Sort: a dated record comes before an undated one, and an
    // earlier one before a later one.
    static bool Compare(const CTvnFile* a, const CTvnFile* b);

    int GetSortStyle() const { return m_sortStyle; }
    int GetViewStyle() const { return m_viewStyle; }
    int GetThumbWidth() const { return m_thumbWidth; }
    int GetThumbHeight() const { return m_thumbHeight; }
    void SetSortStyle(int value) { m_sortStyle = value; }
    void SetViewStyle(int value) { m_viewStyle = value; }
    void SetThumbSize(int width, int height)
    {
        m_thumbWidth = width;
        m_thumbHeight = height;
    }

private:
    int m_sortStyle = 0;
    int m_viewStyle = 4;
    int m_thumbWidth = 48;
    int m_thumbHeight = 48;
};

class VELMORA_CORE_EXPORT CTvnTicketProvider : public CTvnProvider<CTvnTicket> {
public:
    void AddTicket(std::unique_ptr<CTvnTicket> ticket) { add(std::move(ticket)); }
    void RemoveTicketAt(int index) { removeAt(index); }
    CTvnTicket* GetTicketAt(int index) const { return at(index); }
    int GetTicketCount() const { return count(); }
    CTvnTicket* FindFirstTicket() { return findFirst(); }
    CTvnTicket* FindNextTicket() { return findNext(); }
    void ResetTicketProvider() { reset(); }
};

class VELMORA_CORE_EXPORT CTvnHistoryProvider : public CTvnProvider<CTvnHistory> {
public:
    void AddHistory(std::unique_ptr<CTvnHistory> history) { add(std::move(history)); }
    void RemoveHistoryAt(int index) { removeAt(index); }
    CTvnHistory* GetHistoryAt(int index) const { return at(index); }
    int GetHistoryCount() const { return count(); }
    CTvnHistory* FindFirstHistory() { return findFirst(); }
    CTvnHistory* FindNextHistory() { return findNext(); }
    void ResetHistoryProvider() { reset(); }
};

class VELMORA_CORE_EXPORT CTvnPlanProvider : public CTvnProvider<CTvnPlan> {
public:
    void AddPlan(std::unique_ptr<CTvnPlan> plan) { add(std::move(plan)); }
    void RemovePlanAt(int index) { removeAt(index); }
    CTvnPlan* GetPlanAt(int index) const { return at(index); }
    int GetPlanCount() const { return count(); }
    CTvnPlan* FindFirstPlan() { return findFirst(); }
    CTvnPlan* FindNextPlan() { return findNext(); }
    void ResetPlanProvider() { reset(); }

    void SetPlanInfo(const QString& message, const QString& url)
    {
        m_infoMsg = message;
        m_infoUrl = url;
    }
    const QString& GetInfoMsg() const { return m_infoMsg; }
    const QString& GetInfoUrl() const { return m_infoUrl; }

private:
    QString m_infoMsg;
    QString m_infoUrl;
};

class VELMORA_CORE_EXPORT CTvnEventLogProvider : public CTvnProvider<CTvnEventLog> {
public:
    void AddEventLog(std::unique_ptr<CTvnEventLog> eventLog) { add(std::move(eventLog)); }
    void RemoveEventLogAt(int index) { removeAt(index); }
    CTvnEventLog* GetEventLogAt(int index) const { return at(index); }
    int GetEventLogCount() const { return count(); }
    CTvnEventLog* FindFirstEventLog() { return findFirst(); }
    CTvnEventLog* FindNextEventLog() { return findNext(); }
    void ResetEventLogProvider()
    {
        reset();
        m_lastOpeDate.clear();
    }

    void SetEventLogLastOpeDate(const QString& date) { m_lastOpeDate = date; }
    const QString& GetEventLogLastOpeDate() const { return m_lastOpeDate; }

private:
    QString m_lastOpeDate;
};
