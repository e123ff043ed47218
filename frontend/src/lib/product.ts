// The product settings compiled into the page (the CMake options
// ZORVANE_CONTACT_EMAIL, ZORVANE_WEBSITE_URL and ZORVANE_H3_LICENSE_URL).
// An empty text is a setting left unset, and what depends on it is not shown.

export interface ProductSettings {
  contactEmail: string;
  webSite: string;
  h3LicenseUrl: string;
}

declare const __ZORVANE_PRODUCT__: ProductSettings | undefined;

const compiled: ProductSettings =
  typeof __ZORVANE_PRODUCT__ === "undefined" ? { contactEmail: "", webSite: "", h3LicenseUrl: "" } : __ZORVANE_PRODUCT__;

export const productSettings: ProductSettings = Object.freeze({ ...compiled });

/** The address of one page of the maker's web site ("/terms"), whatever the site's trailing slash. */
export const webSitePage = (site: string, path: string) => `${site.replace(/\/+$/, "")}${path}`;
