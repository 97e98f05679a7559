// A URID map as a host gives one: the index of the URI in a list, from 1.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle self, const char* uri) -> LV2_URID {
                         auto& list = static_cast<UridMap*>(self)->uris;
                         for (std::size_t k = 0; k < list.size(); ++k)
                             if (list[k] == uri) return LV2_URID(k + 1);
                         list.push_back(uri);
                         return LV2_URID(list.size());
                     }};
    LV2_URID operator()(const char* uri) { return map.map(this, uri); }
};
