// The translation runtime: Thai first, English as the fallback, values
// inserted as they are (the page renders text, never markup).
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en";
import th from "./th";

export const resources = {
  th: { translation: th },
  en: { translation: en },
} as const;

i18next.use(initReactI18next).init({
  resources,
  lng: "th",
  fallbackLng: "en",
  interpolation: { escapeValue: false },
  initAsync: false,
});

// The document's language follows the page's, so the web view picks fonts
// and hyphenation for it.
i18next.on("languageChanged", (lng) => {
  if (typeof document !== "undefined") document.documentElement.lang = lng;
});

/** The language the switch goes to: "th" becomes "en", anything else becomes "th". */
export function otherLanguage(code: string): "th" | "en" {
  return code === "th" ? "en" : "th";
}

export default i18next;
