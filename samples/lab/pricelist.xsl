<?xml version="1.0" encoding="UTF-8"?>
<!-- The price list as a page: each category a headed table of name, code
     and price; nested categories follow their parent. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <xsl:output method="html" encoding="UTF-8"/>

  <xsl:template match="/">
    <html>
      <head>
        <meta charset="UTF-8"/>
        <title>Price list</title>
        <link rel="stylesheet" type="text/css" href="pricelist.css"/>
      </head>
      <body>
        <h1>Price list</h1>
        <xsl:if test="//Currency">
          <p class="currency">All prices in <xsl:value-of select="//Currency"/>, taxes included.</p>
        </xsl:if>
        <xsl:apply-templates select="//PriceListCategoryData[not(ancestor::PriceListCategoryData)]
                                     | //PriceListShipmentProductCategoryData"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="PriceListCategoryData">
    <div class="category">
      <h2><xsl:value-of select="Name"/></h2>
      <xsl:if test="Products/PriceListProductData">
        <table>
          <tr><th>Product</th><th>Code</th><th class="price">Price</th></tr>
          <xsl:apply-templates select="Products/PriceListProductData"/>
        </table>
      </xsl:if>
      <xsl:apply-templates select="SubCategories/PriceListCategoryData"/>
    </div>
  </xsl:template>

  <xsl:template match="PriceListShipmentProductCategoryData">
    <div class="category shipment">
      <h2><xsl:value-of select="Name"/></h2>
      <table>
        <tr><th>Shipment</th><th>Code</th><th class="price">Price</th></tr>
        <xsl:for-each select="ShipmentProducts/PriceListShipmentProductData">
          <tr><td><xsl:value-of select="Name"/></td><td class="code"><xsl:value-of select="Code"/></td>
            <td class="price"><xsl:value-of select="Price"/> per order</td></tr>
        </xsl:for-each>
      </table>
    </div>
  </xsl:template>

  <xsl:template match="PriceListProductData">
    <tr>
      <td><xsl:value-of select="Name"/></td>
      <td class="code"><xsl:value-of select="Code"/></td>
      <td class="price"><xsl:apply-templates select="Pricing"/></td>
    </tr>
  </xsl:template>

  <xsl:template match="Pricing[Type='FlatPrice']">
    <xsl:value-of select="Price"/> each
  </xsl:template>

  <xsl:template match="Pricing[Type='VariableQuantityPrice']">
    <xsl:value-of select="FixedPrice"/> for <xsl:value-of select="FixedQuantity"/> pages,
    <xsl:value-of select="VariablePrice"/> per <xsl:value-of select="VariableQuantity"/> more
  </xsl:template>

  <xsl:template match="Pricing[Type='GlobalQuantityPrice']">
    <xsl:for-each select="Breaks/PriceListBreakData">
      <div class="break"><xsl:value-of select="Name"/>: <xsl:value-of select="Price"/></div>
    </xsl:for-each>
  </xsl:template>

  <xsl:template match="Pricing"/>
</xsl:stylesheet>
