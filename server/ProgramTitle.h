// The server program's title: the application's title, the caption of its main window and
// of its messages, the name its About box and the single-instance check use.
#pragma once

inline constexpr wchar_t ProgramTitle[] = L"Сервер для 1С Компоненты Ponderix";
