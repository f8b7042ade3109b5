#pragma once
// The cursor paging rule: every page of a list, at most 100, each cursor once.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "control/client.hpp"
#include "control/records/page.hpp"

namespace control {

inline constexpr int PAGE_LIMIT = 100;

// The request path of one page: the list path resolved against the base address,
// with "cursor" appended form-encoded ("列表地址无效", "列表来源无效").
core::Result<std::string> page_request_path(const ControlClient& client, std::string_view list_path,
                                            const std::optional<std::string>& cursor);

// application/x-www-form-urlencoded bytes of one value.
std::string form_encode(std::string_view value);

template <class T>
core::Result<std::vector<T>> list_all_pages(const ControlClient& client, std::string_view list_path) {
    std::optional<std::string> cursor;
    std::unordered_set<std::string> seen;
    int pages = 0;
    std::vector<T> items;
    while (true) {
        if (pages >= PAGE_LIMIT) return core::fail("列表超过当前加载上限，请按课程查看");
        auto path = page_request_path(client, list_path, cursor);
        if (!path) return core::fail(std::move(path.error()));
        auto page = client.request<Page<T>>("GET", *path);
        if (!page) return core::fail(std::move(page.error()));
        for (auto& item : page->items) items.push_back(std::move(item));
        if (!page->next_cursor) return items;
        if (!seen.insert(*page->next_cursor).second) return core::fail("服务返回了重复分页");
        cursor = std::move(page->next_cursor);
        ++pages;
    }
}

}  // namespace control
