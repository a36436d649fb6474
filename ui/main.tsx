// Client entry: the Localizer first, then the application root inside it.
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { createLocalizer } from "./core/i18n/appLocalizer";
import { LocalizerProvider } from "./core/i18n/react";
import { storagePreferences } from "./core/prefs";
import "./styles/tokens.css";
import "./styles/app.css";

const prefs = storagePreferences();
const localizer = createLocalizer(prefs);
document.documentElement.lang = localizer.currentLanguage();
localizer.subscribe(() => (document.documentElement.lang = localizer.currentLanguage()));

createRoot(document.getElementById("root")!).render(
  <LocalizerProvider localizer={localizer}>
    <AppRoot prefs={prefs} />
  </LocalizerProvider>,
);
