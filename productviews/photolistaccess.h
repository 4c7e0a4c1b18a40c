#pragma once
// The tool view's photo list as the product views use it. The photo list
// implements it; the views find it through the main frame's photo list view.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fw {

class IPhotoListAccess {
public:
    virtual ~IPhotoListAccess() = default;
    virtual int GetItemCount() const = 0;
    virtual std::string GetItemFileName(int index) const = 0;
    virtual bool IsItemSelected(int index) const = 0;
    virtual void SelectItem(int index) = 0;
    virtual void DeselectAll() = 0;
    virtual void MarkItem(int index) = 0;
    virtual void UnmarkItem(int index) = 0;
    virtual std::set<int> GetMarkedItems() const = 0;
    // Every item whose path equals path, compared lower-cased.
    virtual void FindItemsByFileName(const std::string& path, std::vector<int>& indices) const = 0;
    // Paths of the items of that group (selected filter: -1 any, 0 not, 1 yes), by index.
    virtual void CollectFileNames(std::map<int, std::string>& out, int group, int selected) const = 0;
};

} // namespace fw
