# Writes IN as a byte array into OUT, exposed as ostrel::embedded::SYMBOL.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
  "#include <string_view>\n"
  "namespace ostrel::embedded {\n"
  "static const unsigned char ${SYMBOL}_bytes[] = {${bytes} 0x00};\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(${SYMBOL}_bytes), ${size});\n"
  "}\n")
