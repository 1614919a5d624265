# Turns files into a C++ source of byte arrays with a lookup table.
# cmake -DOUT=file.cc -DENTRIES="key1=path1;key2=path2" -P embed.cmake
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
set(body "")
set(table "")
set(i 0)
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} key)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char kData${i}[] = {${bytes}0x00};\n")
  if(key MATCHES "\\.html$")
    set(mime "text/html; charset=utf-8")
  elseif(key MATCHES "\\.js$")
    set(mime "text/javascript; charset=utf-8")
  elseif(key MATCHES "\\.css$")
    set(mime "text/css; charset=utf-8")
  elseif(key MATCHES "\\.svg$")
    set(mime "image/svg+xml")
  else()
    set(mime "application/octet-stream")
  endif()
  string(APPEND table "    {\"${key}\", \"${mime}\", std::string_view(reinterpret_cast<const char*>(kData${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the page's files at build time; do not edit.
#include \"shell/assets.h\"

namespace orvane::shell::assets {
namespace {
${body}
const Asset kAssets[] = {
${table}};
}  // namespace

std::span<const Asset> All() { return kAssets; }

}  // namespace orvane::shell::assets
")
file(RENAME "${OUT}.tmp" "${OUT}")
